// Stopping powers, energy loss over a step and across a slab, straggling, and stopping.dat.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/random.h"
#include "transport/stopping.h"
#include "transport/transport.h"

#include "support/materials.h"
#include "support/run_program.h"
#include "support/stops.h"

namespace {

// The stream the tests of this file draw from, as a worker of the program owns its own.
RandomStream rng;

std::array<float, 12> coefficients(int z)
{
    std::array<float, 12> p{};
    EXPECT_TRUE(readStoppingFile(shippedStoppingFile, z, 0, p, noLines)) << "Z = " << z;
    p[9] = 1.0f;
    return p;
}

Material material(float density, std::vector<Element> elements)
{
    return material(density, 0.0f, std::move(elements));
}

/// A material read and completed by prepareMaterials from the shipped file (as absorbing layer 1).
Material preparedLayer(float density, std::vector<Element> elements)
{
    DeckMaterials materials;
    materials.layers.push_back(material(density, std::move(elements)));
    DetectorParameters detector;
    detector.detZ = 14;
    detector.detA = 28;
    prepareMaterials(materials, detector, shippedStoppingFile, noLines);
    return materials.layers[0];
}

enum class NuclearForm { automatic, low, high };

/// The loss of one element written out from the formula as it reads, with nothing computed
/// ahead: the reference the cached form in compoundAtten must match bit for bit.
float formulaLoss(int z, int a, const std::array<float, 12>& p, float s, float energy,
                  NuclearForm form = NuclearForm::automatic)
{
    const int z2i = z == -3 ? 108 : (z == -4 ? 340 : z);
    if (z2i >= 1 && z2i <= 999) {
        const float z2 = static_cast<float>(z2i);
        const float am = static_cast<float>(a);
        const float e = energy * 0.25f;
        const float q = std::pow(z2, 0.23f) + 1.172835f;
        const float eps = 32.53f * am * energy / (2.0f * z2 * (am + 4.0f) * q);
        const bool high =
            form == NuclearForm::high || (form == NuclearForm::automatic && eps > 30.0f);
        const float sn =
            high ? 0.5f * std::log(eps) / eps
                 : 0.5f * std::log(1.0f + 1.1383f * eps) /
                       (eps + 0.01321f * std::pow(eps, 0.21226f) + 0.19593f * std::sqrt(eps));
        const float bigSn = 67.696f * z2 * sn / ((am + 4.0f) * q);
        const float sLow = p[0] * std::pow(e, p[1]) + p[2] * std::pow(e, p[3]);
        const float sHigh = (p[4] / std::pow(e, p[5])) * std::log(p[6] / e + p[7] * e);
        const float sp = 1.0f / (1.0f / sLow + 1.0f / sHigh);
        const float b = std::log(e);
        const float c = 1.0f + (0.007f + 0.00005f * z2) * std::exp(-((7.6f - b) * (7.6f - b)));
        const float pp = 0.2865f + 0.1266f * b - 0.001429f * (b * b) + 0.02402f * (b * b * b) -
                         0.01135f * (b * b * b * b) + 0.001475f * (b * b * b * b * b);
        const float gamma2 = 1.0f - (c * c) * std::exp(-pp);
        const float total = 4.0f * sp * gamma2 + bigSn;
        return 1000.0f * p[8] * (0.6022f * total / am) * 0.1f * s;
    }
    if (z == -1 || z == -2) return 1000.0f * s / (0.001f * p[0] * energy + p[1]);
    return 0.0f;
}

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

void seedBoth(std::uint32_t value)
{
    const std::array<std::uint32_t, 2> seed{value, value};
    putSeed(rng, seed);
}

std::string writeStoppingFixture(const std::string& tag, const std::string& content)
{
    auto folder = makeScratchFolder(tag);
    writeFile(folder, "stopping.dat", content);
    return (folder / "stopping.dat").string();
}

const char* siliconBlock = "14 Si\n0.1 A1\n0.2\n0.3\n0.4\n0.5\n0.6\n0.7\n0.8\n2.33 density\n";

TEST(Stopping, ReferenceLossesFromTheShippedFile)
{
    auto si = coefficients(14);
    EXPECT_FLOAT_EQ(si[8], 2.33f);  // the element's own density is read as entry 9
    EXPECT_NEAR(atten(14, 28, si, 1.0f, 5500.0f), 136.08f, 136.08f * 5e-4f);

    auto au = coefficients(79);
    au[8] = 19.32f;
    EXPECT_NEAR(atten(79, 197, au, 0.1f, 5486.0f), 42.67f, 42.67f * 5e-4f);

    const Material water = preparedLayer(1.0f, {element(1, 1, 2.0f), element(8, 16, 1.0f)});
    EXPECT_NEAR(compoundAtten(water, 1.0f, 5000.0f), 90.20f, 90.20f * 5e-4f);

    // The multiplier (entry 10) scales atten linearly.
    auto half = si;
    half[9] = 0.5f;
    EXPECT_FLOAT_EQ(atten(14, 28, half, 1.0f, 5500.0f), 0.5f * atten(14, 28, si, 1.0f, 5500.0f));
}

TEST(Stopping, RangeOfA5486KeVAlphaInSiliconIn10NmSteps)
{
    const auto si = coefficients(14);
    // Absorbed before step 2709: 2708 steps of 0.01 um are taken, 27.08 um.
    float deltaE = 0.0f;
    EXPECT_TRUE(crossElement(14, 28, si, std::int64_t{2707}, 27.07f, 0.01f, 5486.0f, deltaE));
    EXPECT_GT(5486.0f - deltaE, cutoffEnergy);
    deltaE = 0.0f;
    EXPECT_TRUE(crossElement(14, 28, si, std::int64_t{2708}, 27.08f, 0.01f, 5486.0f, deltaE));
    EXPECT_LE(5486.0f - deltaE, cutoffEnergy);
    deltaE = 0.0f;
    EXPECT_FALSE(crossElement(14, 28, si, 100.0f, 0.01f, 5486.0f, deltaE));
    EXPECT_LE(5486.0f - deltaE, cutoffEnergy);
}

TEST(Stopping, CachedTermsGiveTheFormulaBitForBit)
{
    // Every element of the file, the compound codes with borrowed coefficients, a grid of
    // energies across both nuclear forms and the Bragg peak, three step lengths.
    std::vector<std::pair<int, std::array<float, 12>>> cases;
    for (int z = 1; z <= 92; ++z) cases.push_back({z, coefficients(z)});
    cases.push_back({-3, coefficients(50)});
    cases.push_back({-4, coefficients(82)});
    for (auto& [z, p] : cases) p[8] = 3.7f;

    std::vector<float> energies;
    for (float e = 1.0f; e < 12000.0f; e *= 1.07f) energies.push_back(e);
    energies.push_back(5486.0f);

    int compared = 0;
    for (const auto& [z, p] : cases) {
        const int a = z > 0 ? 2 * z + 1 : 150;
        Material one = material(3.7f, {element(z, a, 1.0f)});
        one.elements[0].parameters = p;
        Material uncached = one;
        cacheStoppingTerms(one);
        for (float energy : energies) {
            for (float step : {0.01f, 1.0f, 37.5f}) {
                const float expected = formulaLoss(z, a, p, step, energy);
                ASSERT_EQ(bits(compoundAtten(one, step, energy)), bits(expected))
                    << z << " " << energy;
                ASSERT_EQ(bits(compoundAtten(uncached, step, energy)), bits(expected))
                    << z << " " << energy;
                ASSERT_EQ(bits(atten(z, a, p, step, energy)), bits(expected)) << z << " " << energy;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 10000);

    // Three elements: the fraction-weighted sum, in element order.
    Material mylar =
        preparedLayer(1.39f, {element(6, 12, 10.0f), element(1, 1, 8.0f), element(8, 16, 4.0f)});
    for (float energy : energies) {
        float expected = 0.0f;
        for (const Element& e : mylar.elements)
            expected = expected + e.fraction * formulaLoss(e.z, e.a, e.parameters, 0.5f, energy);
        ASSERT_EQ(bits(compoundAtten(mylar, 0.5f, energy)), bits(expected)) << energy;
    }
}

TEST(Stopping, NuclearStoppingSwitchesFormAboveEpsilon30)
{
    // Look for an energy at which the reduced energy of silicon rounds to exactly 30.
    const auto si = coefficients(14);
    const float q = std::pow(14.0f, 0.23f) + 1.172835f;
    auto epsilonAt = [&](float energy) {
        return 32.53f * 28.0f * energy / (2.0f * 14.0f * 32.0f * q);
    };
    float energy = 30.0f * (2.0f * 14.0f * 32.0f * q) / (32.53f * 28.0f);
    for (int i = 0; i < 64 && epsilonAt(energy) != 30.0f; ++i)
        energy = std::nextafter(energy, epsilonAt(energy) < 30.0f ? 1e9f : 0.0f);
    ASSERT_EQ(epsilonAt(energy), 30.0f);

    const float low = formulaLoss(14, 28, si, 1.0f, energy, NuclearForm::low);
    const float high = formulaLoss(14, 28, si, 1.0f, energy, NuclearForm::high);
    ASSERT_NE(low, high);
    EXPECT_EQ(atten(14, 28, si, 1.0f, energy), low);

    float above = std::nextafter(energy, 1e9f);
    while (!(epsilonAt(above) > 30.0f)) above = std::nextafter(above, 1e9f);
    EXPECT_EQ(atten(14, 28, si, 1.0f, above),
              formulaLoss(14, 28, si, 1.0f, above, NuclearForm::high));
}

TEST(Stopping, MaterialCodes)
{
    // -1 and -2: the empirical form; with p1 = 0 the loss is 1000 s / p2 at any energy.
    std::array<float, 12> empirical{};
    empirical[0] = 0.0f;
    empirical[1] = 250.0f;
    empirical[9] = 1.0f;
    for (int code : {-1, -2}) {
        for (float energy : {20.0f, 3000.0f, 8000.0f})
            EXPECT_FLOAT_EQ(atten(code, 12, empirical, 0.5f, energy), 2.0f);
    }
    empirical[0] = 40.0f;
    EXPECT_FLOAT_EQ(atten(-1, 12, empirical, 0.5f, 5000.0f),
                    1000.0f * 0.5f / (0.001f * 40.0f * 5000.0f + 250.0f));

    // -3 and -4: the element formula with Z2 = 108 and 340 and the deck's mass number.
    const auto p = coefficients(79);
    EXPECT_EQ(atten(-3, 260, p, 1.0f, 5000.0f), atten(108, 260, p, 1.0f, 5000.0f));
    EXPECT_EQ(atten(-4, 800, p, 1.0f, 5000.0f), atten(340, 800, p, 1.0f, 5000.0f));
    EXPECT_NE(atten(-3, 260, p, 1.0f, 5000.0f), atten(-4, 260, p, 1.0f, 5000.0f));

    // Other codes lose nothing, but their atoms still count in the mass fractions and in zeff.
    EXPECT_EQ(atten(0, 28, p, 1.0f, 5000.0f), 0.0f);
    EXPECT_EQ(atten(1000, 28, p, 1.0f, 5000.0f), 0.0f);
    EXPECT_EQ(atten(-5, 28, p, 1.0f, 5000.0f), 0.0f);
    const Material pure = preparedLayer(2.33f, {element(14, 28, 1.0f)});
    const Material diluted = preparedLayer(2.33f, {element(14, 28, 1.0f), element(0, 28, 1.0f)});
    EXPECT_FLOAT_EQ(diluted.elements[0].fraction, 0.5f);
    EXPECT_FLOAT_EQ(diluted.zeff, 7.0f);
    EXPECT_FLOAT_EQ(compoundAtten(diluted, 1.0f, 5000.0f),
                    0.5f * compoundAtten(pure, 1.0f, 5000.0f));
}

TEST(Stopping, PrepareMaterialsCompletesEveryMaterial)
{
    DeckMaterials m;
    m.particle = material(3.0f, {element(8, 16, 1.0f), element(14, 28, 1.0f)});
    m.source = material(0.5f, {element(1, 1, 2.0f), element(8, 16, 1.0f)});
    m.backing = material(7.874f, {element(26, 56, 1.0f)});
    m.backing.thickness = 250.0f;
    m.layers.push_back(material(0.0012f, {element(7, 14, 4.0f), element(8, 16, 1.0f)}));
    m.layers.push_back(material(2.7f, {element(13, 27, 1.0f)}));
    m.layers[0].elements[0].parameters[10] = 0.3f;  // fluctuation and thickness from the deck stay
    m.layers[0].elements[0].parameters[11] = 9.0f;
    DetectorParameters d;
    d.detZ = 14;
    d.detA = 28;
    d.detectorElementParameters[11] = 0.05f;  // dead layer from the detector file stays
    prepareMaterials(m, d, shippedStoppingFile, noLines);

    // Water given as 2 H + 1 O.
    EXPECT_FLOAT_EQ(m.source.elements[0].fraction, 2.0f / 18.0f);
    EXPECT_FLOAT_EQ(m.source.elements[1].fraction, 16.0f / 18.0f);
    EXPECT_FLOAT_EQ(m.source.zeff, (2.0f / 18.0f) * 1.0f + (16.0f / 18.0f) * 8.0f);
    EXPECT_FLOAT_EQ(m.particle.elements[0].fraction, 16.0f / 44.0f);
    EXPECT_FLOAT_EQ(m.layers[0].elements[0].fraction, 56.0f / 72.0f);
    EXPECT_FLOAT_EQ(m.layers[1].zeff, 13.0f);

    // Entry 9 becomes the material's density; coefficients come from the file.
    EXPECT_FLOAT_EQ(m.source.elements[0].parameters[8], 0.5f);
    EXPECT_FLOAT_EQ(m.layers[0].elements[1].parameters[8], 0.0012f);
    EXPECT_EQ(m.layers[1].elements[0].parameters[0], coefficients(13)[0]);
    EXPECT_FLOAT_EQ(m.layers[0].elements[0].parameters[10], 0.3f);
    EXPECT_FLOAT_EQ(m.layers[0].elements[0].parameters[11], 9.0f);

    // The detector keeps the file's density; the backing gets multiplier and thickness.
    EXPECT_FLOAT_EQ(d.detectorElementParameters[8], 2.33f);
    EXPECT_FLOAT_EQ(d.detectorElementParameters[9], 1.0f);
    EXPECT_FLOAT_EQ(d.detectorElementParameters[11], 0.05f);
    EXPECT_FLOAT_EQ(m.backing.elements[0].parameters[8], 7.874f);
    EXPECT_FLOAT_EQ(m.backing.elements[0].parameters[9], 1.0f);
    EXPECT_FLOAT_EQ(m.backing.elements[0].parameters[11], 250.0f);
    EXPECT_FLOAT_EQ(m.backing.zeff, 26.0f);
    EXPECT_TRUE(m.layers[1].elements[0].stoppingTerms.ready);
}

TEST(Stopping, SlabIsCrossedInWholeStepsAndOneRemainder)
{
    const Material si = preparedLayer(2.33f, {element(14, 28, 1.0f)});
    struct Case {
        float path, step;
        int wholeSteps;
        float rest;
    };
    for (const Case c : {Case{0.3f, 1.0f, 0, 0.3f}, Case{1.5f, 0.5f, 3, 0.0f},
                         Case{1.7f, 0.5f, 3, 1.7f - 1.5f}, Case{0.0f, 0.5f, 0, 0.0f}}) {
        float expected = 0.0f;
        for (int j = 0; j < c.wholeSteps; ++j)
            expected = expected + compoundAtten(si, c.step, 5000.0f - expected);
        if (c.rest > 0.0f) expected = expected + compoundAtten(si, c.rest, 5000.0f - expected);
        float deltaE = 0.0f;
        EXPECT_TRUE(crossMaterial(si, c.path, c.step, 5000.0f, deltaE));
        EXPECT_EQ(deltaE, expected) << c.path << " / " << c.step;
    }

    // The loss so far carries over; the absorption test comes before each whole step only.
    float deltaE = 4990.0f;
    EXPECT_FALSE(crossMaterial(si, 1.0f, 0.5f, 5000.0f, deltaE));
    EXPECT_EQ(deltaE, 4990.0f);
    EXPECT_TRUE(crossMaterial(si, 0.4f, 0.5f, 5000.0f, deltaE));  // no whole step; rest skipped
    EXPECT_EQ(deltaE, 4990.0f);
    deltaE = 4980.0f;  // 20 keV: one whole step takes it below the cut-off, the rest is skipped
    EXPECT_TRUE(crossMaterial(si, 1.5f, 1.0f, 5000.0f, deltaE));
    EXPECT_EQ(deltaE, 4980.0f + compoundAtten(si, 1.0f, 20.0f));

    // The step count may be given by the caller (layers crossed at an angle).
    float given = 0.0f;
    float counted = 0.0f;
    EXPECT_TRUE(crossMaterial(si, std::int64_t{2}, 2.5f, 1.0f, 5000.0f, given));
    EXPECT_TRUE(crossMaterial(si, 2.5f, 1.0f, 5000.0f, counted));
    EXPECT_EQ(given, counted);

    // The dead layer with atten.
    const auto p = coefficients(14);
    float dead = 0.0f;
    EXPECT_TRUE(crossElement(14, 28, p, 0.25f, 0.1f, 5000.0f, dead));
    float expected = 0.0f;
    for (int j = 0; j < 2; ++j) expected = expected + atten(14, 28, p, 0.1f, 5000.0f - expected);
    expected = expected + atten(14, 28, p, 0.25f - 2.0f * 0.1f, 5000.0f - expected);
    EXPECT_EQ(dead, expected);
}

TEST(Stopping, StragglingWidthAndDeviate)
{
    // Hand-computed: 5 MeV in 10 um of silicon.
    EXPECT_NEAR(stragglingFwhm(5.0f, 14, 28, 2.33f, 10.0f), 63.696f, 63.696f * 1e-4f);
    EXPECT_EQ(stragglingFwhm(5.0f, 14, 28, 2.33f, 0.0f), 0.0f);
    // A material code would give a negative width squared: no straggling instead of a NaN.
    EXPECT_EQ(stragglingFwhm(5.0f, -3, 200, 2.0f, 10.0f), 0.0f);

    seedBoth(4242);
    const float u1 = uniform(rng);
    const float u2 = uniform(rng);
    const float u3 = uniform(rng);
    const RandomStream afterThree = rng;
    seedBoth(4242);
    std::array<float, 3> scratch{};
    const float delta = stragglingDeviate(50.0f, scratch, rng);
    EXPECT_EQ(scratch[0], u1);
    EXPECT_EQ(scratch[1], u2);
    EXPECT_EQ(scratch[2], u3);
    EXPECT_EQ(rng.s1, afterThree.s1);
    EXPECT_EQ(rng.s2, afterThree.s2);
    EXPECT_EQ(delta, std::sqrt(-2.0f * std::log(u3)) * std::cos(twoPi * u2) * 50.0f / 2.355f);
}

TEST(Stopping, StragglingDeviateHasTheWidthOfItsFwhm)
{
    seedBoth(97);
    std::array<float, 3> scratch{};
    const int n = 20000;
    double sum = 0.0;
    double sumSquares = 0.0;
    for (int i = 0; i < n; ++i) {
        const double d = stragglingDeviate(2.355f, scratch, rng);
        sum += d;
        sumSquares += d * d;
    }
    // Mean 0 and variance 1 within 4 standard errors.
    EXPECT_NEAR(sum / n, 0.0, 4.0 / std::sqrt(n));
    EXPECT_NEAR(sumSquares / n, 1.0, 4.0 * std::sqrt(2.0 / n));
}

TEST(Stopping, EnergyBelowOneKeVReportsAndLosesNothing)
{
    const auto p = coefficients(14);
    const Material si = preparedLayer(2.33f, {element(14, 28, 1.0f)});
    std::string lines;
    EXPECT_EQ(atten(14, 28, p, 1.0f, 0.5f, bufferSink(lines)), 0.0f);
    EXPECT_EQ(compoundAtten(si, 1.0f, 0.25f, bufferSink(lines)), 0.0f);
    EXPECT_EQ(lines, "ERROR (IERR 100) Energy too small: function atten()! 0.500\n"
                     "ERROR (IERR 100) Energy too small: function atten()! 0.250\n");
    EXPECT_GT(atten(14, 28, p, 1.0f, 1.0f), 0.0f);
}

TEST(Stopping, ReadingTheFile)
{
    // Only the first value of each record counts; the first block of a code wins; a code record
    // that does not read as a code heads a block all the same (here a heading and nine records).
    const std::string file = writeStoppingFixture(
        "stopping-read",
        std::string("Z A1 ... A8 density\n1\n2\n3\n4\n5\n6\n7\n8\n9\n") + siliconBlock +
            "14\n9\n9\n9\n9\n9\n9\n9\n9\n9\n-3 compound\n1, 2\n2\n3\n4\n5\n6\n7\n8\n1.5\n");
    std::array<float, 12> p{};
    p[9] = 7.0f;
    p[11] = 8.0f;
    std::string lines;
    EXPECT_TRUE(readStoppingFile(file, 14, 28, p, bufferSink(lines)));
    EXPECT_EQ(p, (std::array<float, 12>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 2.33f, 7.0f,
                                        0.0f, 8.0f}));
    std::array<float, 12> compound{};
    EXPECT_TRUE(readStoppingFile(file, -3, 300, compound, bufferSink(lines)));
    EXPECT_EQ(compound[0], 1.0f);
    EXPECT_EQ(compound[8], 1.5f);
    std::array<float, 12> none{};
    EXPECT_FALSE(readStoppingFile(file, 92, 238, none, bufferSink(lines)));
    EXPECT_EQ(none, (std::array<float, 12>{}));
    EXPECT_EQ(lines, "");
}

TEST(Stopping, BlockWithAnUnreadableCodeIsPassedOverWhole)
{
    // The code record "14.0" is no integer; the value 6 among its coefficients must not be taken
    // for the code of carbon, whose own block comes after it.
    const std::string file = writeStoppingFixture(
        "stopping-unreadable-code", "14.0\n0.1\n0.2\n6\n0.4\n0.5\n0.6\n0.7\n0.8\n2.33\n"
                                    "6 C\n1.1\n1.2\n1.3\n1.4\n1.5\n1.6\n1.7\n1.8\n2.25\n");
    std::array<float, 12> carbon{};
    std::string lines;
    EXPECT_TRUE(readStoppingFile(file, 6, 12, carbon, bufferSink(lines)));
    EXPECT_EQ(carbon, (std::array<float, 12>{1.1f, 1.2f, 1.3f, 1.4f, 1.5f, 1.6f, 1.7f, 1.8f, 2.25f,
                                             0.0f, 0.0f, 0.0f}));
    // The block with the unreadable code belongs to no element.
    std::array<float, 12> silicon{};
    EXPECT_FALSE(readStoppingFile(file, 14, 28, silicon, bufferSink(lines)));
    EXPECT_EQ(silicon, (std::array<float, 12>{}));
    EXPECT_EQ(lines, "");
}

TEST(Stopping, FileErrorsAreReportedAndTheSearchEnds)
{
    // A block cut short by the end of the file: the values read stay, silently.
    const std::string cut = writeStoppingFixture("stopping-cut", "14\n0.1\n0.2\n");
    std::array<float, 12> p{};
    std::string lines;
    EXPECT_FALSE(readStoppingFile(cut, 14, 28, p, bufferSink(lines)));
    EXPECT_EQ(lines, "");
    EXPECT_EQ(p[1], 0.2f);
    EXPECT_EQ(p[2], 0.0f);

    // A value that cannot be read.
    const std::string bad =
        writeStoppingFixture("stopping-bad", "14\n0.1\nx\n0.3\n0.4\n0.5\n0.6\n0.7\n0.8\n2.33\n");
    p = {};
    lines.clear();
    EXPECT_FALSE(readStoppingFile(bad, 14, 28, p, bufferSink(lines)));
    EXPECT_EQ(lines, " ERROR (IERR 141): Error in reading file stopping.dat\n");
    EXPECT_EQ(p[0], 0.1f);
    EXPECT_EQ(p[2], 0.0f);

    lines.clear();
    EXPECT_FALSE(readStoppingFile(std::filesystem::path(bad).parent_path() / "absent.dat", 14, 28,
                                  p, bufferSink(lines)));
    EXPECT_EQ(lines, " ERROR (IERR 140): Error in opening file stopping.dat\n");
}

TEST(StoppingDeathTest, WrongParameterCountStops)
{
    std::array<float, 11> eleven{};
    EXPECT_THAT(stopText([&] { readStoppingFile(shippedStoppingFile, 14, 28, eleven, noLines); }),
                testing::ContainsRegex("^ERROR \\(IERR 102\\): Error in array 'parameters' size$"));
}

TEST(StoppingDeathTest, MissingCoefficientsStopTheRun)
{
    const std::string file = writeStoppingFixture("stopping-missing", siliconBlock);
    auto run = [&](DeckMaterials materials, int detectorZ) {
        DetectorParameters detector;
        detector.detZ = detectorZ;
        detector.detA = 28;
        prepareMaterials(materials, detector, file, noLines);
    };
    DeckMaterials source;
    source.source = material(11.7f, {element(14, 28, 1.0f), element(95, 241, 1.0f)});
    EXPECT_THAT(stopText([&] { run(source, 14); }),
                testing::ContainsRegex("^ERROR: no stopping coefficients for Z = 95 \\(source "
                                       "material\\) in stopping.dat$"));

    DeckMaterials layers;
    layers.layers.push_back(material(1.0f, {element(14, 28, 1.0f)}));
    layers.layers.push_back(material(1.0f, {element(-2, 12, 1.0f)}));
    EXPECT_THAT(
        stopText([&] { run(layers, 14); }),
        testing::ContainsRegex("no stopping coefficients for Z = -2 \\(absorbing layer 2\\)"));
    EXPECT_THAT(stopText([&] { run(DeckMaterials{}, 32); }),
                testing::ContainsRegex("Z = 32 \\(detector\\)"));

    DeckMaterials backing;
    backing.backing = material(19.3f, {element(79, 197, 1.0f)});
    EXPECT_THAT(stopText([&] { run(backing, 14); }),
                testing::ContainsRegex("Z = 79 \\(backing plate\\)"));

    // After the IERR 140 line of a file that cannot be opened.
    std::string lines;
    auto unreadable = [&] {
        DeckMaterials particle;
        particle.particle = material(2.0f, {element(14, 28, 1.0f)});
        DetectorParameters detector;
        prepareMaterials(particle, detector, file + ".absent", bufferSink(lines));
    };
    EXPECT_THAT(stopText([&] { unreadable(); }),
                testing::ContainsRegex("Z = 14 \\(particle material\\)"));
    EXPECT_EQ(lines, " ERROR (IERR 140): Error in opening file stopping.dat\n");

    // Codes that lose no energy need no block.
    DeckMaterials inert;
    inert.layers.push_back(
        material(1.0f, {element(0, 28, 1.0f), element(1000, 28, 1.0f), element(14, 28, 1.0f)}));
    DetectorParameters detector;
    detector.detZ = 14;
    prepareMaterials(inert, detector, file, noLines);
    EXPECT_FLOAT_EQ(inert.layers[0].zeff, 0.0f + 1000.0f / 3.0f + 14.0f / 3.0f);
}

TEST(StoppingDeathTest, TheFixedFileNameIsReadFromTheWorkingDirectory)
{
    const auto folder = makeScratchFolder("stopping-cwd");
    writeFile(folder, "stopping.dat", siliconBlock);
    auto readInFolder = [&] {
        std::filesystem::current_path(folder);
        std::array<float, 12> p{};
        const bool found = readStopping(14, 28, p, noLines);
        std::exit(found && p[8] == 2.33f ? 3 : 4);
    };
    EXPECT_EXIT(readInFolder(), testing::ExitedWithCode(3), "");
}

}  // namespace
