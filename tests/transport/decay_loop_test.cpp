// The decay loop: geometry against closed forms, energy loss against an independent evaluation of
// the stopping formula, the size rule, the counters, the order of the random numbers, and the
// drive.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/random.h"
#include "transport/range_tables.h"
#include "transport/source.h"

#include "support/run_program.h"
#include "support/stops.h"

namespace {

// The stream the tests of this file draw from, as a worker of the program owns its own.
RandomStream rng;

constexpr double pi = 3.14159265358979;

void seedBoth(std::uint32_t value)
{
    const std::array<std::uint32_t, 2> seed{value, value};
    putSeed(rng, seed);
}

/// Uniform numbers drawn since seeding with `seed` until the generator reached `end`.
long long drawsSince(std::uint32_t seed, RandomStream end)
{
    const RandomStream now = rng;
    seedBoth(seed);
    long long count = 0;
    while (rng.s1 != end.s1 || rng.s2 != end.s2) {
        uniform(rng);
        if (++count > 100000000) break;
    }
    putSeed(rng, std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(now.s1),
                                              static_cast<std::uint32_t>(now.s2)});
    return count;
}

// Coefficients A1..A8 and density of silicon and nitrogen, as in data/stopping.dat.
constexpr std::array<float, 9> silicon{2.072f,   0.0044516f, 3.5585f,   0.53933f, 1515.2f,
                                       0.93161f, 1790.3f,    0.035198f, 2.33f};
constexpr std::array<float, 9> nitrogen{0.59674f, 0.0050837f, 4.2073f,   0.30612f,  2394.2f,
                                        1.0255f,  4892.1f,    0.016006f, 1.2505e-3f};

std::array<float, 12> parametersOf(const std::array<float, 9>& coefficients, float density)
{
    std::array<float, 12> p{};
    for (int i = 0; i < 8; ++i) p[i] = coefficients[i];
    p[8] = density;
    p[9] = 1.0f;
    return p;
}

/// Energy (keV) lost over `step` (um) by an alpha of `energy` (keV) in element (z, a): the
/// universal stopping formula of Ziegler, Biersack and Littmark evaluated in double precision.
double referenceLoss(int z, int a, const std::array<float, 12>& p, double step, double energy)
{
    const double z2 = z, mass = a;
    const double e = energy * 0.25;
    const double q = std::pow(z2, 0.23) + 1.172835;
    const double eps = 32.53 * mass * energy / (2 * z2 * (mass + 4) * q);
    const double sn = eps > 30
                          ? 0.5 * std::log(eps) / eps
                          : 0.5 * std::log(1 + 1.1383 * eps) /
                                (eps + 0.01321 * std::pow(eps, 0.21226) + 0.19593 * std::sqrt(eps));
    const double nuclear = 67.696 * z2 * sn / ((mass + 4) * q);
    const double low = p[0] * std::pow(e, p[1]) + p[2] * std::pow(e, p[3]);
    const double high = (p[4] / std::pow(e, p[5])) * std::log(p[6] / e + p[7] * e);
    const double proton = 1 / (1 / low + 1 / high);
    const double b = std::log(e);
    const double c = 1 + (0.007 + 0.00005 * z2) * std::exp(-(7.6 - b) * (7.6 - b));
    const double pp = 0.2865 + 0.1266 * b - 0.001429 * b * b + 0.02402 * b * b * b -
                      0.01135 * std::pow(b, 4) + 0.001475 * std::pow(b, 5);
    const double gamma2 = 1 - c * c * std::exp(-pp);
    const double total = 4 * proton * gamma2 + nuclear;
    return 1000 * p[8] * (0.6022 * total / mass) * 0.1 * step;
}

/// Loss (keV) over a normal path of `path` um taken in steps of `step` um and a remainder.
double referenceSlab(int z, int a, const std::array<float, 12>& p, double path, double step,
                     double energy)
{
    const int n = static_cast<int>(path / step + 1e-9);
    double loss = 0;
    for (int j = 0; j < n; ++j) loss += referenceLoss(z, a, p, step, energy - loss);
    const double rest = path - n * step;
    if (rest > 1e-9) loss += referenceLoss(z, a, p, rest, energy - loss);
    return loss;
}

Material oneElement(int z, int a, const std::array<float, 9>& coefficients, float density,
                    float thickness)
{
    Material m;
    m.elementCount = 1;
    m.density = density;
    m.thickness = thickness;
    Element e;
    e.z = z;
    e.a = a;
    e.fraction = 1.0f;
    e.parameters = parametersOf(coefficients, density);
    e.parameters[11] = thickness;
    m.elements.push_back(e);
    return m;
}

/// Every record of one decay loop: a 5000 keV alpha line, a point source 10 mm below a 5 mm
/// detector without dead layer, tail or resolution, channels of 1 keV. Its stream draws from the
/// file's `rng`, so the tests can seed it and count what was drawn.
struct Loop {
    RunState state;
    RunParameters& params = state.params;
    DecayGeometry& geometry = state.geometry;
    DecayCounters& counters = state.counters;
    FirstElements& first = state.firstElements;
    DetectorParameters& detector = state.detector;
    NuclideLibrary& library = state.library;
    Switches& switches = state.switches;
    DeckMaterials& materials = state.materials;
    SourceTables& source = state.source;
    ParticleCall particle;
    DecayStream stream;
    RunSums& sums = stream.sums;
    Tally tally;
    std::string lines;  // the stream's console

    Loop()
    {
        stream.console = bufferSink(lines);
        switches.particleShape = 'b';
        switches.distributeDecays = 'n';
        switches.lognormalSizes = 'n';
        switches.sphericalShell = 'n';
        switches.expDepth = 'n';
        switches.convexSource = 'n';
        switches.coincidences = 'n';
        switches.backingPlate = 'n';
        params.emissionToCone = 'n';
        LibraryLine alpha;
        alpha.initialState = -1;
        alpha.finalState = 1;
        alpha.lineType = 'a';
        alpha.lineEnergy = 5000.0f;
        alpha.lineYield = 1.0f;
        library.lines.push_back(alpha);
        library.numberOfLines = 1;
        setDetector(10.0f, 5.0f);
        geometry.integrationStep = 0.01f;
        geometry.binWidth = 1.0f;
        tally.energysp.assign(5100, 0);
        tally.lines.resize(1);
    }
    Loop(const Loop&) = delete;  // the stream's console writes into this one's lines
    Loop& operator=(const Loop&) = delete;
    void setDetector(float sdd, float radius)
    {
        geometry.sdd = sdd;
        detector.detRadius = radius;
        geometry.detRadiusSquared = radius * radius;
    }
    void setParticle(float radius)
    {
        particle.particleRadius = particle.semiAxisA = particle.semiAxisB = particle.semiAxisC =
            radius;
    }
    void addLine(const LibraryLine& line)
    {
        library.lines.push_back(line);
        tally.lines.resize(library.lines.size());
    }
    /// `n` decays of the particle in one call.
    void run(int n)
    {
        ParticleCall call = particle;
        call.decays = n;
        stream.rng = rng;
        decayLoop(state, call, stream, tally);
        rng = stream.rng;
        if (n > 0) counters.decaysDone += n;
    }
    /// The next particle of the drive (position row decaysDone, the size rule when it applies).
    void nextParticle()
    {
        if (source.coords.size() < static_cast<std::size_t>(counters.decaysLeft)) {
            source.coords.resize(static_cast<std::size_t>(counters.decaysLeft), {0.0f, 0.0f, 0.0f});
        }
        stream.rng = rng;
        runNextParticle(state, stream, tally);
        rng = stream.rng;
    }
    void resetCounts()
    {
        tally.detectorHits = tally.totallyAbsorbed = tally.ellipsoidDecays = 0;
        counters.decaysDone = 0;
    }
    long long spectrumTotal() const
    {
        long long total = 0;
        for (int c : tally.energysp) total += c;
        return total;
    }
    /// Mean measured energy (keV), taking each channel at its centre.
    double meanEnergy() const
    {
        double sum = 0.0;
        for (std::size_t i = 0; i < tally.energysp.size(); ++i) {
            sum += tally.energysp[i] * (static_cast<double>(i + 1) + 0.5) * geometry.binWidth;
        }
        return sum / static_cast<double>(spectrumTotal());
    }
};

TEST(DecayLoop, PointSourceHitsTheDiscWithItsSolidAngleAndEveryHitLandsInTheLineChannel)
{
    seedBoth(1);
    Loop loop;
    const int n = 200000;
    loop.run(n);
    const double d = 10.0, r = 5.0;
    const double p = (1 - d / std::sqrt(d * d + r * r)) / 2;
    EXPECT_NEAR(loop.tally.detectorHits, n * p, 4 * std::sqrt(n * p * (1 - p)));
    EXPECT_EQ(loop.counters.decaysDone, n);
    EXPECT_EQ(loop.tally.totallyAbsorbed, 0);
    EXPECT_EQ(loop.tally.ellipsoidDecays, 0);
    EXPECT_EQ(loop.tally.energysp[4999], loop.tally.detectorHits);  // channel 5000
    EXPECT_EQ(loop.spectrumTotal(), loop.tally.detectorHits);
    EXPECT_EQ(loop.tally.lines[0].emissions, n);
    EXPECT_EQ(loop.sums.sumR, 0.0f);
    EXPECT_EQ(loop.sums.sumParticlePath, 0.0f);
    EXPECT_EQ(loop.sums.sumX, 0.0f);
}

TEST(DecayLoop, ConeEmissionWeighsEachHitWithTheConesShareOfTheSphere)
{
    // On the axis the cone is the detector itself: every decay hits, and the weights add up to
    // the closed-form solid-angle fraction of the disc.
    seedBoth(12);
    Loop onAxis;
    onAxis.params.emissionToCone = 'y';
    const int n = 20000;
    onAxis.run(n);
    const double d = 10.0, r = 5.0;
    const double p = (1 - d / std::sqrt(d * d + r * r)) / 2;
    EXPECT_GE(onAxis.tally.detectorHits, n - 2);  // the cone's rim may round off the disc
    EXPECT_NEAR(onAxis.sums.sumConeWeight / n, p, 1e-5);

    // Off the axis the cone is wider than the disc; the weighted hits per decay still estimate
    // the fraction, here against the solid angle of the disc integrated numerically.
    seedBoth(13);
    Loop offAxis;
    offAxis.params.emissionToCone = 'y';
    const double a = 4.0;
    offAxis.particle.centreX = static_cast<float>(a);
    offAxis.run(n);
    double omega = 0.0;
    const int steps = 400;
    for (int i = 0; i < steps; ++i) {
        const double rho = (i + 0.5) * r / steps;
        for (int j = 0; j < steps; ++j) {
            const double phi = (j + 0.5) * 2 * M_PI / steps;
            const double dist2 = d * d + rho * rho + a * a - 2 * a * rho * std::cos(phi);
            omega += d * rho / std::pow(dist2, 1.5) * (r / steps) * (2 * M_PI / steps);
        }
    }
    const double fraction = omega / (4 * M_PI);
    const double weight = (1 - d / std::sqrt(d * d + (r + a) * (r + a))) / 2;  // every decay's
    const double hitShare = fraction / weight;
    EXPECT_NEAR(offAxis.sums.sumConeWeight / n, fraction,
                4 * weight * std::sqrt(hitShare * (1 - hitShare) / n));
    EXPECT_LT(offAxis.tally.detectorHits, n);

    // Isotropic emission leaves the weight sum alone.
    seedBoth(14);
    Loop isotropic;
    isotropic.run(1000);
    EXPECT_EQ(isotropic.sums.sumConeWeight, 0.0);
}

TEST(DecayLoop, DownwardAlphasWithoutTrackingAreDroppedSilently)
{
    seedBoth(2);
    Loop loop;
    loop.setDetector(1.0f, 1.0e15f);  // every upward alpha arrives
    const int n = 100000;
    loop.run(n);
    EXPECT_NEAR(loop.tally.detectorHits, n / 2.0, 4 * std::sqrt(n * 0.25));
    EXPECT_EQ(loop.tally.totallyAbsorbed, 0);
    EXPECT_EQ(loop.spectrumTotal(), loop.tally.detectorHits);
    EXPECT_EQ(loop.tally.backscatterCount, 0);
}

TEST(DecayLoop, AnAlphaParallelToTheSourceNeverArrives)
{
    EXPECT_FALSE(
        reachesDetector(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0e30f));  // 0/0 would compare false
    EXPECT_FALSE(reachesDetector(0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 10.0f, 1.0e30f));
    EXPECT_TRUE(
        reachesDetector(0.0f, 0.0f, 0.6f, 0.0f, 0.8f, 4.0f, 9.0f));  // lands at x = 3 exactly
    EXPECT_FALSE(reachesDetector(0.1f, 0.0f, 0.6f, 0.0f, 0.8f, 4.0f, 9.0f));
    EXPECT_TRUE(reachesDetector(0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f));  // sdd 0, on the centre
}

TEST(DecayLoop, EllipsoidAcceptsPointsWithTheVolumeRatioAndCountsOnlyThem)
{
    seedBoth(3);
    Loop loop;
    loop.switches.particleShape = 'e';
    loop.particle.particleRadius = 1.0f;
    loop.particle.semiAxisA = 1.0f;
    loop.particle.semiAxisB = 2.0f;
    loop.particle.semiAxisC = 3.0f;
    loop.setDetector(10.0f,
                     0.0f);  // nothing arrives: every decay draws 5 numbers per trial and 1 line
    const int n = 50000;
    loop.run(n);
    EXPECT_EQ(loop.tally.ellipsoidDecays, n);
    EXPECT_EQ(loop.counters.decaysDone, n);
    EXPECT_EQ(loop.tally.detectorHits, 0);
    const long long draws = drawsSince(3, rng);
    ASSERT_EQ((draws - n) % 5, 0);
    const double trials = static_cast<double>(draws - n) / 5;
    const double p = pi / 6;
    EXPECT_NEAR(n / trials, p, 4 * std::sqrt(p * (1 - p) / trials));
}

TEST(DecayLoop, SphereOfRadiusZeroStartsAtTheCentreAndStillDrawsTheParticleStraggling)
{
    Loop loop;
    loop.params.emissionToCone = 'y';  // every decay arrives
    loop.params.straggling = 1.0f;
    loop.materials.particle = oneElement(14, 28, silicon, 2.33f, 0.0f);
    loop.first.particleZ = 14;
    loop.first.particleA = 28;
    seedBoth(4);
    loop.run(10);
    EXPECT_EQ(loop.tally.detectorHits, 10);
    EXPECT_EQ(loop.sums.sumR, 0.0f);
    EXPECT_EQ(loop.sums.sumParticlePath, 0.0f);
    EXPECT_EQ(loop.tally.energysp[4999], 10);
    // Per decay: 5 (point and direction) + 1 (line) + 3 (particle straggling) + 4 (resolution).
    EXPECT_EQ(drawsSince(4, rng), 10 * 13);

    Loop plain;
    plain.params.emissionToCone = 'y';
    seedBoth(4);
    plain.run(10);
    EXPECT_EQ(drawsSince(4, rng), 10 * 10);
}

TEST(DecayLoop, SphericalShellPutsEveryDecayAtTheShellRadius)
{
    seedBoth(5);
    Loop loop;
    loop.setParticle(2.0f);
    loop.switches.sphericalShell = 'Y';
    loop.params.emissionToCone = 'y';
    loop.run(1000);
    EXPECT_EQ(loop.tally.detectorHits, 1000);
    EXPECT_NEAR(loop.sums.sumR, 1000 * 0.999f * 2.0f, 1000 * 2.0 * 1e-5);
    // An empty particle material: a path but no loss.
    EXPECT_GT(loop.sums.sumParticlePath, 0.0f);
    EXPECT_EQ(loop.tally.energysp[4999], 1000);
}

TEST(DecayLoop, DeadLayerMovesThePeakDownByTheLossOfANormalPath)
{
    seedBoth(6);
    Loop loop;
    loop.params.emissionToCone = 'y';
    loop.setDetector(1000.0f, 1.0f);  // cos(theta) above 0.9999995: a normal path
    loop.geometry.binWidth = 0.01f;
    loop.tally.energysp.assign(510000, 0);
    const float deadLayer = 0.5f;
    loop.detector.detZ = 14;
    loop.detector.detA = 28;
    loop.first.detectorZ = 14;
    loop.first.detectorA = 28;
    loop.detector.detectorElementParameters = parametersOf(silicon, 2.33f);
    loop.detector.detectorElementParameters[11] = deadLayer;
    loop.run(200);
    EXPECT_EQ(loop.tally.detectorHits, 200);
    const double loss =
        referenceSlab(14, 28, loop.detector.detectorElementParameters, deadLayer, 0.01, 5000.0);
    EXPECT_GT(loss, 30.0);  // about 70 keV: the test measures something
    EXPECT_NEAR(loop.meanEnergy(), 5000.0 - loss, 0.02);
}

TEST(DecayLoop, GasLayerIsCrossedInMillimetreStepsAndThinSourcesSkipTheSourceLayer)
{
    seedBoth(7);
    Loop loop;
    loop.params.emissionToCone = 'y';
    loop.setDetector(1000.0f, 1.0f);
    loop.geometry.binWidth = 0.01f;
    loop.geometry.integrationStep = 1.0f;
    loop.tally.energysp.assign(510000, 0);
    // 2500 um of a gas of density 0.005: steps of 1000 um, 1000 um and a rest of 500 um.
    loop.materials.layers.push_back(oneElement(7, 14, nitrogen, 0.005f, 2500.0f));
    // A thin source (thickness 0) below a particle 5 um deep: the source layer is not crossed.
    loop.materials.source = oneElement(14, 28, silicon, 2.33f, 0.0f);
    loop.particle.centreDepth = 5.0f;
    loop.run(100);
    EXPECT_EQ(loop.tally.detectorHits, 100);
    const auto& p = loop.materials.layers[0].elements[0].parameters;
    const double loss = referenceSlab(7, 14, p, 2500.0, 1000.0, 5000.0);
    EXPECT_NEAR(loop.meanEnergy(), 5000.0 - loss, 0.05);
    // With 1 um steps the loss would differ visibly.
    EXPECT_GT(std::fabs(referenceSlab(7, 14, p, 2500.0, 1.0, 5000.0) - loss), 1.0);
}

TEST(DecayLoop, NearlyThinSourceSkipsTheLayerButSeesTheDetectorFromItsDepth)
{
    seedBoth(20);
    Loop loop;
    loop.materials.source = oneElement(14, 28, silicon, 2.33f, 0.000005f);
    loop.particle.centreDepth = 10000.0f;  // 10 mm below the surface: the detector sits 20 mm above
    const int n = 40000;
    loop.run(n);
    const double p = (1 - 20.0 / std::sqrt(20.0 * 20.0 + 25.0)) / 2;
    EXPECT_NEAR(loop.tally.detectorHits, n * p, 4 * std::sqrt(n * p * (1 - p)));
    EXPECT_EQ(loop.tally.energysp[4999], loop.tally.detectorHits);  // no loss in the source
}

TEST(DecayLoop, ThickSourceLayerAboveTheParticleTakesItsShare)
{
    seedBoth(8);
    Loop loop;
    loop.params.emissionToCone = 'y';
    loop.setDetector(1000.0f, 1.0f);
    loop.geometry.binWidth = 0.01f;
    loop.tally.energysp.assign(510000, 0);
    loop.materials.source = oneElement(14, 28, silicon, 2.33f, 1.0f);
    loop.particle.centreDepth = 0.3f;
    loop.run(100);
    const double loss =
        referenceSlab(14, 28, loop.materials.source.elements[0].parameters, 0.3, 0.01, 5000.0);
    EXPECT_NEAR(loop.meanEnergy(), 5000.0 - loss, 0.02);
}

/// FWHM (keV) of the energy-loss straggling over `path` um for an alpha of `energy` keV (Bohr's
/// width with the relativistic maximum transfer), in double precision.
double referenceStragglingFwhm(double energy, int z, int a, double density, double path)
{
    const double g = 1 + 2 * (energy * 0.001) / 3727.409;
    const double beta2 = 1 - 1 / g;
    const double wMax = 1021.99817 * g * beta2;
    const double xi = 613.6 * z * density * (path * 0.0001) / (a * beta2);
    return 2.355 * std::sqrt(xi * wMax * (1 - beta2 / 2));
}

TEST(DecayLoop, EverySlabDrawsItsNumbersInItsPlace)
{
    // A point particle 4 um deep in a 10 um silicon source, under a silicon layer of 0.3 um with a
    // fluctuation of 0.05 um and a dead layer of 0.2 um, straggling on. The test replays the stream
    // and works every decay out on its own: five numbers for the point and direction, one for the
    // line, three for the particle's straggling (drawn although its path is empty), three for the
    // source layer's straggling, three for the layer's thickness then three for its straggling,
    // three for the dead layer's straggling, four for the resolution. Numbers taken from the wrong
    // place, or a width taken at the energy on leaving a slab, move single decays by keV.
    Loop loop;
    loop.params.emissionToCone = 'y';
    loop.params.straggling = 1.0f;
    loop.setDetector(1000.0f, 1.0f);
    loop.geometry.binWidth = 0.01f;
    loop.tally.energysp.assign(510000, 0);
    loop.materials.source = oneElement(14, 28, silicon, 2.33f, 10.0f);
    loop.first.sourceZ = 14;
    loop.first.sourceA = 28;
    loop.particle.centreDepth = 4.0f;
    loop.materials.layers.push_back(oneElement(14, 28, silicon, 2.33f, 0.3f));
    loop.materials.layers[0].thicknessFluctuation = 0.05f;
    loop.detector.detZ = 14;
    loop.detector.detA = 28;
    loop.first.detectorZ = 14;
    loop.first.detectorA = 28;
    loop.detector.detectorElementParameters = parametersOf(silicon, 2.33f);
    loop.detector.detectorElementParameters[11] = 0.2f;
    const int n = 20;
    seedBoth(21);
    loop.run(n);
    ASSERT_EQ(loop.tally.detectorHits, n);
    EXPECT_EQ(drawsSince(21, rng), n * 25);

    const auto p = parametersOf(silicon, 2.33f);
    const auto normal = [](std::array<float, 3> g) {
        return std::sqrt(-2.0 * std::log(static_cast<double>(g[2]))) * std::cos(2 * pi * g[1]);
    };
    seedBoth(21);
    std::vector<double> expected;
    for (int k = 0; k < n; ++k) {
        std::array<float, 5> u{};
        fillUniform(rng, u);
        uniform(rng);  // the line
        const double cosThetaMax = 1000.0 / std::sqrt(1000.0 * 1000.0 + 1.0);
        const double cosTheta = 1 - (1 - cosThetaMax) * u[1];
        std::array<float, 3> g{};
        fillUniform(rng, g);  // the particle's straggling, of width 0
        double e = 5000.0;
        const auto cross = [&](double path) {
            fillUniform(rng, g);  // straggling drawn before the steps, at the entry energy
            const double delta = normal(g) * referenceStragglingFwhm(e, 14, 28, 2.33, path) / 2.355;
            e -= referenceSlab(14, 28, p, path, 0.01, e);
            e += delta;
        };
        cross(4.0 / cosTheta);  // source layer above the particle
        fillUniform(rng, g);    // the layer's thickness of this crossing
        const double thickness = std::max(0.0, 0.3 + 0.05 * normal(g));
        cross(thickness / cosTheta);
        cross(0.2 / cosTheta);  // dead layer
        std::array<float, 4> w{};
        fillUniform(rng, w);
        expected.push_back(e);
    }
    std::vector<double> measured;
    for (std::size_t i = 0; i < loop.tally.energysp.size(); ++i) {
        for (int c = 0; c < loop.tally.energysp[i]; ++c)
            measured.push_back((static_cast<double>(i + 1) + 0.5) * 0.01);
    }
    ASSERT_EQ(measured.size(), expected.size());
    std::sort(expected.begin(), expected.end());
    EXPECT_GT(expected.back() - expected.front(), 5.0);  // the fluctuations matter
    for (int k = 0; k < n; ++k) EXPECT_NEAR(measured[k], expected[k], 0.03) << k;

    // The source layer's numbers come before its steps: an alpha stopped in it has drawn them.
    loop.particle.centreDepth = 40.0f;  // beyond the range of a 5 MeV alpha in silicon
    loop.resetCounts();
    seedBoth(22);
    loop.run(n);
    EXPECT_EQ(loop.tally.totallyAbsorbed, n);
    EXPECT_EQ(drawsSince(22, rng), n * (5 + 1 + 3 + 3));
}

TEST(DecayLoop, LayerOfThicknessZeroDrawsNothing)
{
    Loop without;
    without.params.emissionToCone = 'y';
    seedBoth(9);
    without.run(50);
    const RandomStream end = rng;

    Loop with;
    with.params.emissionToCone = 'y';
    with.materials.layers.push_back(oneElement(14, 28, silicon, 2.33f, 0.0f));
    with.materials.layers[0].thicknessFluctuation = 3.0f;
    seedBoth(9);
    with.run(50);
    EXPECT_EQ(rng.s1, end.s1);
    EXPECT_EQ(rng.s2, end.s2);
    EXPECT_EQ(with.tally.energysp, without.tally.energysp);

    // A layer that is there draws three numbers for its thickness per hit.
    Loop thick;
    thick.params.emissionToCone = 'y';
    thick.materials.layers.push_back(oneElement(14, 28, silicon, 2.33f, 0.1f));
    seedBoth(9);
    thick.run(50);
    EXPECT_EQ(drawsSince(9, rng), 50 * (10 + 3));
}

TEST(DecayLoop, AlphaStoppedOnTheWayIsCountedOnce)
{
    seedBoth(10);
    Loop loop;
    loop.params.emissionToCone = 'y';
    loop.materials.layers.push_back(
        oneElement(14, 28, silicon, 2.33f, 100.0f));  // far beyond the range
    loop.materials.layers.push_back(oneElement(14, 28, silicon, 2.33f, 1.0f));
    loop.geometry.integrationStep = 0.5f;
    loop.run(20);
    EXPECT_EQ(loop.tally.detectorHits, 20);
    EXPECT_EQ(loop.tally.totallyAbsorbed, 20);
    EXPECT_EQ(loop.spectrumTotal(), 0);
}

TEST(DecayLoop, RangeTablesKeepEveryDrawInItsPlaceAndGiveTheConvergedLoss)
{
    // The slabs of EverySlabDrawsItsNumbersInItsPlace, crossed from range tables: the same 25
    // numbers per decay in the same places, the straggling widths at the same entry energies,
    // and each decay's energy that of a crossing in steps fine enough to have converged
    // (0.0005 um: its bias, half a step times the change of S, stays below 0.003 keV).
    Loop loop;
    loop.params.emissionToCone = 'y';
    loop.params.straggling = 1.0f;
    loop.params.alphaEnergy = 5000.0f;
    loop.setDetector(1000.0f, 1.0f);
    loop.geometry.binWidth = 0.01f;
    loop.geometry.integrationStep = 0.5f;  // a step that would show: it must play no part
    loop.tally.energysp.assign(510000, 0);
    loop.materials.source = oneElement(14, 28, silicon, 2.33f, 10.0f);
    loop.first.sourceZ = 14;
    loop.first.sourceA = 28;
    loop.particle.centreDepth = 4.0f;
    loop.materials.layers.push_back(oneElement(14, 28, silicon, 2.33f, 0.3f));
    loop.materials.layers[0].thicknessFluctuation = 0.05f;
    loop.detector.detZ = 14;
    loop.detector.detA = 28;
    loop.first.detectorZ = 14;
    loop.first.detectorA = 28;
    loop.detector.detectorElementParameters = parametersOf(silicon, 2.33f);
    loop.detector.detectorElementParameters[11] = 0.2f;
    buildRangeTables(loop.state);
    ASSERT_EQ(loop.state.rangeTables.source.kind, RangeTableKind::tabulated);
    const int n = 20;
    seedBoth(23);
    loop.run(n);
    ASSERT_EQ(loop.tally.detectorHits, n);
    EXPECT_EQ(drawsSince(23, rng), n * 25);

    const auto p = parametersOf(silicon, 2.33f);
    const auto normal = [](std::array<float, 3> g) {
        return std::sqrt(-2.0 * std::log(static_cast<double>(g[2]))) * std::cos(2 * pi * g[1]);
    };
    seedBoth(23);
    std::vector<double> expected;
    for (int k = 0; k < n; ++k) {
        std::array<float, 5> u{};
        fillUniform(rng, u);
        uniform(rng);
        const double cosThetaMax = 1000.0 / std::sqrt(1000.0 * 1000.0 + 1.0);
        const double cosTheta = 1 - (1 - cosThetaMax) * u[1];
        std::array<float, 3> g{};
        fillUniform(rng, g);
        double e = 5000.0;
        const auto cross = [&](double path) {
            fillUniform(rng, g);
            const double delta = normal(g) * referenceStragglingFwhm(e, 14, 28, 2.33, path) / 2.355;
            e -= referenceSlab(14, 28, p, path, 0.0005, e);
            e += delta;
        };
        cross(4.0 / cosTheta);
        fillUniform(rng, g);
        cross(std::max(0.0, 0.3 + 0.05 * normal(g)) / cosTheta);
        cross(0.2 / cosTheta);
        std::array<float, 4> w{};
        fillUniform(rng, w);
        expected.push_back(e);
    }
    std::vector<double> measured;
    for (std::size_t i = 0; i < loop.tally.energysp.size(); ++i) {
        for (int c = 0; c < loop.tally.energysp[i]; ++c)
            measured.push_back((static_cast<double>(i + 1) + 0.5) * 0.01);
    }
    ASSERT_EQ(measured.size(), expected.size());
    std::sort(expected.begin(), expected.end());
    for (int k = 0; k < n; ++k) EXPECT_NEAR(measured[k], expected[k], 0.01) << k;
}

TEST(DecayLoop, RangeTablesCrossAGasLayerInOnePiece)
{
    // The gas layer of GasLayerIsCrossedInMillimetreSteps (2500 um of density 0.005): steps of
    // 1000 um there, none here; the loss is that of steps of 0.05 um, which have converged (1 um
    // steps would still leave 0.04 keV more).
    seedBoth(7);
    Loop loop;
    loop.params.emissionToCone = 'y';
    loop.params.alphaEnergy = 5000.0f;
    loop.setDetector(1000.0f, 1.0f);
    loop.geometry.binWidth = 0.01f;
    loop.geometry.integrationStep = 1.0f;
    loop.tally.energysp.assign(510000, 0);
    loop.materials.layers.push_back(oneElement(7, 14, nitrogen, 0.005f, 2500.0f));
    buildRangeTables(loop.state);
    loop.run(100);
    EXPECT_EQ(loop.tally.detectorHits, 100);
    const auto& p = loop.materials.layers[0].elements[0].parameters;
    const double loss = referenceSlab(7, 14, p, 2500.0, 0.05, 5000.0);
    EXPECT_NEAR(loop.meanEnergy(), 5000.0 - loss, 0.01);
    EXPECT_GT(std::fabs(referenceSlab(7, 14, p, 2500.0, 1000.0, 5000.0) - loss), 1.0);
}

TEST(DecayLoop, AnAlphaAboveItsTablesIsCrossedInSteps)
{
    // Tables up to twice a 5000 keV line; a 30 MeV line then goes through every slab in steps,
    // exactly as without tables (straggling on: the same numbers are drawn).
    const auto make = [](Loop& loop) {
        loop.params.emissionToCone = 'y';
        loop.params.straggling = 1.0f;
        loop.params.alphaEnergy = 5000.0f;
        loop.geometry.binWidth = 10.0f;
        loop.materials.layers.push_back(oneElement(14, 28, silicon, 2.33f, 20.0f));
        loop.detector.detZ = 14;
        loop.detector.detA = 28;
        loop.first.detectorZ = 14;
        loop.first.detectorA = 28;
        loop.detector.detectorElementParameters = parametersOf(silicon, 2.33f);
        loop.detector.detectorElementParameters[11] = 0.5f;
    };
    Loop stepped;
    make(stepped);
    stepped.library.lines[0].lineEnergy = 30000.0f;
    seedBoth(24);
    stepped.run(200);
    const RandomStream end = rng;

    Loop tabled;
    make(tabled);
    buildRangeTables(tabled.state);
    EXPECT_LT(rangeTableTop(tabled.state.rangeTables.layers[0]), 30000.0f);
    tabled.library.lines[0].lineEnergy = 30000.0f;
    seedBoth(24);
    tabled.run(200);
    EXPECT_EQ(tabled.tally.energysp, stepped.tally.energysp);
    EXPECT_EQ(rng.s1, end.s1);
    EXPECT_EQ(rng.s2, end.s2);
    EXPECT_GT(tabled.spectrumTotal(), 100);
}

TEST(DecayLoop, RangeTablesCountAnAlphaStoppedOnTheWayOnce)
{
    seedBoth(10);
    Loop loop;
    loop.params.emissionToCone = 'y';
    loop.params.alphaEnergy = 5000.0f;
    loop.materials.layers.push_back(
        oneElement(14, 28, silicon, 2.33f, 100.0f));  // far beyond the range
    loop.materials.layers.push_back(oneElement(14, 28, silicon, 2.33f, 1.0f));
    buildRangeTables(loop.state);
    loop.run(20);
    EXPECT_EQ(loop.tally.detectorHits, 20);
    EXPECT_EQ(loop.tally.totallyAbsorbed, 20);
    EXPECT_EQ(loop.spectrumTotal(), 0);
    // Five for the point and direction, one for the line, three for the first layer's thickness:
    // the alpha stops there, before the second layer draws anything.
    EXPECT_EQ(drawsSince(10, rng), 20 * 9);
}

TEST(DecayLoop, LineDrawAboveTheSumOfTheYieldsTakesTheLastAlphaLine)
{
    seedBoth(11);
    Loop loop;
    loop.setDetector(10.0f, 0.0f);
    loop.library.lines[0].lineYield = 0.25f;
    LibraryLine gamma;
    gamma.lineType = 'g';
    gamma.lineYield = 0.5f;
    loop.addLine(gamma);
    LibraryLine second = loop.library.lines[0];
    second.lineEnergy = 4800.0f;
    loop.addLine(second);
    const int n = 40000;
    loop.run(n);
    // The yields of the alpha lines add up to 0.5 only: draws above it go to the last alpha line.
    EXPECT_NEAR(loop.tally.lines[0].emissions, 0.25 * n, 4 * std::sqrt(n * 0.25 * 0.75));
    EXPECT_EQ(loop.tally.lines[1].emissions, 0);
    EXPECT_EQ(loop.tally.lines[0].emissions + loop.tally.lines[2].emissions, n);
}

TEST(DecayLoop, SizeRuleGivesEachParticleDecaysByItsVolume)
{
    Loop loop;
    loop.switches.distributeDecays = 'y';
    loop.switches.lognormalSizes = 'y';
    loop.setDetector(10.0f, 0.0f);
    loop.geometry.cutoffRadius = 1.0f;
    loop.source.randomradius = {0.5f, 2.0f, 0.1f, 0.3f};
    loop.counters.decaysLeft = 200;
    seedBoth(12);
    loop.nextParticle();  // r = 0.5: 125 decays
    EXPECT_EQ(loop.counters.decaysDone, 125);
    EXPECT_EQ(loop.counters.particleIndex, 2);
    const RandomStream before = rng;
    loop.nextParticle();  // r = 2 > cut-off: no decays, no draws
    EXPECT_EQ(loop.counters.decaysDone, 125);
    EXPECT_EQ(loop.counters.particleIndex, 3);
    EXPECT_EQ(rng.s1, before.s1);
    loop.nextParticle();  // r = 0.1: 1 decay
    EXPECT_EQ(loop.counters.decaysDone, 126);
    loop.lines.clear();
    loop.nextParticle();  // r = 0.3: 27 decays, within the 74 left
    EXPECT_EQ(loop.lines, "");
    EXPECT_EQ(loop.counters.decaysDone, 153);

    Loop cut;
    cut.switches.distributeDecays = 'y';
    cut.switches.lognormalSizes = 'y';
    cut.setDetector(10.0f, 0.0f);
    cut.geometry.cutoffRadius = 1.0f;
    cut.source.randomradius = {0.5f};
    cut.counters.decaysLeft = 1;
    cut.counters.decaysDone = 0;
    cut.nextParticle();
    EXPECT_EQ(cut.lines, " Number of decays restricted: 1 instead of 125\n");
    EXPECT_EQ(cut.counters.decaysDone, 1);
    EXPECT_EQ(cut.tally.lines[0].emissions, 1);
}

TEST(DecayLoop, NoDecaysOrANegativeCountSimulateNothing)
{
    for (int count : {0, -5}) {
        seedBoth(19);
        Loop loop;
        loop.params.emissionToCone = 'y';
        loop.run(count);
        EXPECT_EQ(loop.tally.lines[0].emissions, 0) << count;
        EXPECT_EQ(loop.spectrumTotal(), 0) << count;
        EXPECT_EQ(drawsSince(19, rng), 0) << count;
    }
}

TEST(DecayLoop, UpperCaseLognormalAnswerLeavesTheRadiiAlone)
{
    seedBoth(13);
    Loop loop;
    loop.switches.distributeDecays = 'y';
    loop.switches.lognormalSizes = 'Y';
    loop.setDetector(10.0f, 0.0f);
    loop.source.randomradius = {0.5f};
    loop.counters.decaysLeft = 5;
    loop.nextParticle();  // the particle loop simulates one decay per particle
    EXPECT_EQ(loop.counters.decaysDone, 1);
    EXPECT_EQ(loop.counters.particleIndex, 1);
}

TEST(DecayLoopStops, RunningOutOfParticlesStops)
{
    EXPECT_THAT(stopText([&] {
                    Loop loop;
                    loop.switches.distributeDecays = 'y';
                    loop.switches.lognormalSizes = 'y';
                    loop.geometry.cutoffRadius = 0.1f;
                    loop.source.randomradius.assign(2, 0.5f);
                    loop.counters.decaysLeft = 2;
                    for (int i = 0; i < 3; ++i) loop.nextParticle();
                }),
                testing::ContainsRegex("^ERROR \\(IERR 125\\): Too strict size constraints: "
                                       "increase diameter cutoff or decrease GSD$"));
}

TEST(ParticlePath, ChordsOfSpheresAndEllipsoids)
{
    EXPECT_FLOAT_EQ(particlePath(0, 0, 0, 0.6f, 0.0f, 0.8f, 2, 2, 2), 2.0f);
    EXPECT_FLOAT_EQ(particlePath(0, 0, 0, 0.0f, 0.6f, -0.8f, 2, 2, 2), 2.0f);
    EXPECT_NEAR(particlePath(0, 0, 0, 0.0f, 0.6f, 0.8f, 1, 2, 3), 1.0 / std::sqrt(0.09 + 0.64 / 9),
                1e-5);
    // Random points and directions in a sphere against -p.d + sqrt((p.d)^2 - p^2 + R^2).
    seedBoth(14);
    for (int i = 0; i < 1000; ++i) {
        float p[3], d[3];
        do {
            for (float& v : p) v = 2 * uniform(rng) - 1;
        } while (p[0] * p[0] + p[1] * p[1] + p[2] * p[2] > 0.98f);
        const float w = 2 * uniform(rng) - 1, phi = 6.2831855f * uniform(rng);
        if (std::fabs(w) < 0.05f) continue;
        const float s = std::sqrt(1 - w * w);
        d[0] = s * std::cos(phi);
        d[1] = s * std::sin(phi);
        d[2] = w;
        const double pd = p[0] * d[0] + p[1] * d[1] + p[2] * d[2];
        const double pp = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        const double expected = -pd + std::sqrt(pd * pd - pp + 1.0);
        ASSERT_NEAR(particlePath(p[0], p[1], p[2], d[0], d[1], d[2], 1, 1, 1), expected, 2e-4) << i;
    }
}

TEST(ParticlePath, DirectionsAlmostParallelToTheSourcePlaneGiveTheChord)
{
    // Found in a run: this point and direction gave a NaN path (a discriminant rounded below
    // zero) and the report's mean path turned into asterisks; nearby directions gave chords
    // far too short.
    struct Case {
        float p[3];
        float d[3];
        float radius;
    };
    std::vector<Case> cases = {{{-0.10574593f, -0.060874943f, -0.4581213f},
                                {0.9520948f, 0.30580315f, 2.4199486e-05f},
                                0.5f}};
    seedBoth(15);
    for (int i = 0; i < 2000; ++i) {
        Case c{};
        c.radius = 0.5f;
        do {
            for (float& v : c.p) v = 0.5f * (2 * uniform(rng) - 1);
        } while (c.p[0] * c.p[0] + c.p[1] * c.p[1] + c.p[2] * c.p[2] > 0.24f);
        const float w = (2 * uniform(rng) - 1) * (i % 2 == 0 ? 1e-3f : 0.1f),
                    phi = 6.2831855f * uniform(rng);
        const float s = std::sqrt(1 - w * w);
        c.d[0] = s * std::cos(phi);
        c.d[1] = s * std::sin(phi);
        c.d[2] = w == 0.0f ? 1e-6f : w;
        cases.push_back(c);
    }
    int failures = 0;
    std::string printed;
    for (const Case& c : cases) {
        const double pd = c.p[0] * c.d[0] + c.p[1] * c.d[1] + c.p[2] * c.d[2];
        const double pp = c.p[0] * c.p[0] + c.p[1] * c.p[1] + c.p[2] * c.p[2];
        const double expected = -pd + std::sqrt(pd * pd - pp + c.radius * c.radius);
        const float path = particlePath(c.p[0], c.p[1], c.p[2], c.d[0], c.d[1], c.d[2], c.radius,
                                        c.radius, c.radius, bufferSink(printed));
        if (!std::isfinite(path) || std::fabs(path - expected) > 1e-4 * c.radius) {
            if (++failures <= 5)
                ADD_FAILURE() << "dz " << c.d[2] << ": " << path << " instead of " << expected;
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(printed.find("NaN"), std::string::npos) << printed.substr(0, 300);
}

TEST(ParticlePath, PointOnTheSurfaceWarns)
{
    std::string printed;
    const float path = particlePath(0, 0, 1, 0, 0, 1, 1, 1, 1, bufferSink(printed));
    EXPECT_EQ(printed, " WARNING (IWARN 100): 0 0 1 0 0 1 1\n");
    EXPECT_EQ(path, 0.0f);
}

/// A run of `decays` decays from a thin source of 1 mm under a detector that nothing reaches.
void prepareRun(RunState& run, int decays)
{
    run.params.particleShape = 'b';
    run.params.distributeDecays = 'y';
    run.params.lognormalSizes = 'n';
    run.params.sphericalShell = 'n';
    run.params.expDepth = 'n';
    run.params.convexSource = 'n';
    run.params.coincidences = 'n';
    run.params.backingPlate = 'n';
    run.params.emissionToCone = 'n';
    run.params.sourceRadius = 1.0f;
    run.params.totalDecays = decays;
    run.totalDecaysAsRead = decays;
    run.params.sdd = 10.0f;
    run.params.binWidth = 1.0f;
    run.params.integrationStep = 0.01f;
    run.params.alphaEnergy = 5000.0f;
    run.detector.detRadius = 0.0f;
    LibraryLine alpha;
    alpha.lineType = 'a';
    alpha.lineEnergy = 5000.0f;
    alpha.lineYield = 1.0f;
    run.library.lines.assign(1, alpha);
    run.library.numberOfLines = 1;
}

TEST(RunDecays, ParticleLoopDrawsTheProgressScale)
{
    seedBoth(15);
    RunState run;
    prepareRun(run, 20000);
    std::string out;
    std::vector<std::string> steps;  // the scale as a receiver has it
    LineReceiver receiver;
    receiver.progress = [&](const DecayProgress& p) {
        steps.push_back(std::to_string(static_cast<int>(p.step)) + " " + std::to_string(p.done) +
                        "/" + std::to_string(p.total) + " " + std::to_string(p.width));
    };
    run.console = LineSink{nullptr, &out, &receiver};
    runDecays(run);
    EXPECT_EQ(out, "Entering loop over particles...\n|--|\n|..|\n   ...Passed particle loop\n");
    EXPECT_EQ(steps, (std::vector<std::string>{"0 0/2 2", "1 1/2 0", "1 2/2 0", "2 2/2 0"}));
    EXPECT_EQ(run.counters.decaysDone, 20000);
    EXPECT_EQ(run.counters.decaysLeft, 20000);
    EXPECT_EQ(run.tally.energysp.size(), 5050u);
    EXPECT_EQ(run.source.coords.size(), 20000u);
    EXPECT_EQ(run.switches.distributeDecays, 'y');
    EXPECT_EQ(run.tally.lines[0].emissions, 20000);
    // Every decay took its centre from its row of the table: the sums of x and y are those of the
    // positions (the points inside a particle of radius 0 add nothing).
    double sumX = 0.0;
    for (const auto& row : run.source.coords) sumX += row[0];
    EXPECT_NEAR(sumX / 20000, 0.0, 4 * 0.5 / std::sqrt(20000.0));
}

TEST(RunDecays, ExponentialDepthsLowerTheDecaysOfTheRun)
{
    seedBoth(16);
    RunState run;
    prepareRun(run, 1000);
    run.params.expDepth = 'y';
    run.params.expFraction = 1.0f;
    run.params.expHalfDepth = 1.0f;
    run.materials.source.thickness = 1.0f;
    std::string out;
    run.console = bufferSink(out);
    runDecays(run);
    EXPECT_EQ(run.totalDecaysAsRead, 1000);
    EXPECT_LT(run.params.totalDecays, 1000);
    EXPECT_EQ(run.counters.decaysLeft, run.params.totalDecays);
    EXPECT_EQ(run.counters.decaysDone, run.params.totalDecays);
    EXPECT_NE(
        out.find(
            " **** Penetrated the source: " + std::to_string(1000 - run.params.totalDecays) +
            " particles\nEntering loop over particles...\n|-|\n|.|\n   ...Passed particle loop\n"),
        std::string::npos)
        << out;
}

TEST(RunDecays, SingleParticleTakesAllDecaysInOneCall)
{
    seedBoth(17);
    RunState run;
    prepareRun(run, 300);
    run.params.distributeDecays = 'n';
    run.params.particleX = 0.25f;
    run.params.particleY = -0.5f;
    run.detector.detRadius = 5.0f;
    run.params.detectorFileName = "unused";
    std::string out;
    run.console = bufferSink(out);
    runDecays(run);
    EXPECT_EQ(out, "Entering loop over decays\n");
    EXPECT_EQ(run.counters.decaysDone, 300);
    EXPECT_EQ(run.counters.decaysThisCall, 300);
    EXPECT_FALSE(run.source.coordsCreated);
    EXPECT_EQ(deckParticle(run).centreX, 0.25f);
    EXPECT_EQ(deckParticle(run).centreY, -0.5f);
    EXPECT_EQ(run.geometry.detRadiusSquared, 25.0f);
    EXPECT_GT(run.tally.detectorHits, 0);
    EXPECT_EQ(run.source.randomthick.size(), 300u);
}

TEST(RunDecaysDeathTest, LogNormalParticlesRunWithoutProgressScale)
{
    const auto folder = makeScratchFolder("lognormal-run");
    EXPECT_EXIT(
        {
            if (chdir(folder.c_str()) != 0) std::exit(2);
            seedBoth(18);
            RunState run;
            prepareRun(run, 5);
            run.params.lognormalSizes = 'y';
            run.params.meanDiameter = 0.2f;  // radius 0.1 um: one decay per particle
            run.params.gstd = 1.0f;
            run.params.cutoffRadius = 1.0f;
            std::string out;
            run.console = bufferSink(out);
            runDecays(run);
            std::fprintf(stderr, "%s[%d %d]", out.c_str(), run.counters.decaysDone,
                         run.counters.particleIndex);
            std::exit(readFile("lognorm.dat").size() == 5050u * 9 ? 0 : 3);
        },
        testing::ExitedWithCode(0),
        "Lognorm\\(2\\): Maximum diameter = 0.19999999 microm\n"
        "Entering loop over particles...\n   ...Passed particle loop\n\\[5 6\\]$");
    std::filesystem::remove_all(folder);
}

}  // namespace
