// decay_loop.cpp: the decay loop (decay point, direction, alpha line, hit test, energy loss on the
// way to the sensitive volume) and the run's drive of it over the particles of the source.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

#include "common/fields.h"
#include "common/random.h"
#include "common/stop.h"
#include "transport/backing.h"
#include "transport/coincidence.h"
#include "transport/source.h"
#include "transport/stopping.h"

namespace {

constexpr float shellFraction = 0.999f;  // a spherical shell's decays sit at this fraction of the radius
constexpr float gasDensity = 0.01f;      // g/cm3; thinner layers take the step in mm instead of um

/// Whole integration steps through a slab: `thickness` / (`cosTheta` * `step`) truncated, kept
/// inside a range where the count itself cannot overflow.
std::int64_t stepCount(float thickness, float cosTheta, float step)
{
    const float quotient = thickness / (cosTheta * step);
    if (!(quotient < 1.0e15f)) return quotient > 0.0f ? 1000000000000000LL : 0;
    return static_cast<std::int64_t>(quotient);
}

/// FWHM (keV) of the straggling over `path` (um) for an alpha of `energy` (keV) in a material whose
/// first element is (z, a);
/// a material without elements or an empty path gives none.
float slabStragglingFwhm(float energy, int z, int a, const Material& material, float path)
{
    if (material.elementCount <= 0 || !(path > 0.0f)) return 0.0f;
    return stragglingFwhm(energy * 0.001f, z, a, material.density, path);
}

/// Index of the alpha line whose running yield sum first reaches `u`; the last alpha line when
/// rounding of the normalised yields leaves `u` above the total; -1 when there is none.
int chooseAlphaLine(const NuclideLibrary& library, float u)
{
    float sum = 0.0f;
    int last = -1;
    for (std::size_t i = 0; i < library.lines.size(); ++i) {
        const LibraryLine& line = library.lines[i];
        if (line.lineType != 'a') continue;
        sum += line.lineYield;
        last = static_cast<int>(i);
        if (u <= sum) return last;
    }
    return last;
}

}  // namespace

bool reachesDetector(float px, float py, float dx, float dy, float cosTheta, float height, float detRadiusSquared)
{
    // Parallel to the source plane the crossing point lies at infinity (0/0 when height is 0).
    if (cosTheta == 0.0f) return false;
    const float hitX = px + dx * height / cosTheta;
    const float hitY = py + dy * height / cosTheta;
    return hitX * hitX + hitY * hitY <= detRadiusSquared;
}

/// Below this |dz| the exit point is found along the direction rather than through its z.
constexpr float grazingCosine = 0.05f;

float particlePath(float x, float y, float z, float dx, float dy, float dz, float a, float b, float c,
                   const LineSink& console)
{
    const float dxa = dx / a;
    const float dyb = dy / b;
    const float dzc = dz / c;
    const float qa = dxa * dxa + dyb * dyb + dzc * dzc;
    const float qb = 2.0f * (x * dx * dz / (a * a) + y * dy * dz / (b * b) - z * (dxa * dxa) - z * (dyb * dyb));
    const float xdza = x * dz / a;
    const float ydzb = y * dz / b;
    const float qc = xdza * xdza + ydzb * ydzb - 2.0f * x * dx * z * dz / (a * a) -
                     2.0f * y * dy * z * dz / (b * b) + z * z * (dxa * dxa) + z * z * (dyb * dyb) - dz * dz;
    const float discriminant = qb * qb - 4.0f * qa * qc;
    float exitZ = dz >= 0.0f ? (std::sqrt(discriminant) - qb) / (2.0f * qa)
                             : -(std::sqrt(discriminant) + qb) / (2.0f * qa);
    float deltaZ = exitZ - z;
    float alongX = dx * deltaZ / dz;
    float alongY = dy * deltaZ / dz;
    float length = std::sqrt(deltaZ * deltaZ + alongX * alongX + alongY * alongY);
    if (std::fabs(dz) < grazingCosine || !(discriminant >= 0.0f) || !std::isfinite(length)) {
        // For a direction almost parallel to the source plane the form above cancels itself out:
        // its rounding errors grow as 1/dz (a chord 60 % short at dz = 1e-4) and its
        // discriminant can round below zero (a NaN path). The same exit point along the (unit)
        // direction, |(p + t d) / axes| = 1, is well conditioned.
        const float px = x / a;
        const float py = y / b;
        const float pz = z / c;
        const float half = px * dxa + py * dyb + pz * dzc;
        const float inside = px * px + py * py + pz * pz - 1.0f;
        const float root = std::sqrt(std::max(0.0f, half * half - qa * inside));
        float t = (root - half) / qa;
        if (!(t >= 0.0f) || !std::isfinite(t)) t = 0.0f;
        length = t;
        deltaZ = t * dz;
        exitZ = z + deltaZ;
    }
    if (!((dz > 0.0f && deltaZ > 0.0f) || (dz < 0.0f && deltaZ < 0.0f))) {
        printFreeTo(console, warningText(100, ""), dx, dy, dz, x, y, z, exitZ);
    }
    return length;
}

ParticleCall deckParticle(const RunState& run)
{
    ParticleCall call;
    call.centreX = run.params.particleX;
    call.centreY = run.params.particleY;
    call.centreDepth = 0.0f;
    call.particleRadius = run.geometry.particleRadius;
    call.semiAxisA = run.geometry.semiAxisA;
    call.semiAxisB = run.geometry.semiAxisB;
    call.semiAxisC = run.geometry.semiAxisC;
    return call;
}

SizeRuleOutcome sizeRule(const std::vector<float>& randomradius, float cutoffRadius, int particleIndex,
                         int decaysDone, int decaysLeft)
{
    SizeRuleOutcome outcome;
    if (particleIndex > decaysLeft || particleIndex > static_cast<int>(randomradius.size())) {
        outcome.outOfParticles = true;
        return outcome;
    }
    const float r = randomradius[static_cast<std::size_t>(particleIndex - 1)];
    outcome.radius = r;
    const float decays = 1000.0f * (r * r * r);
    int n = 0;
    if (!(r > cutoffRadius)) n = decays < 2.0e9f ? static_cast<int>(std::lround(decays)) : 2000000000;
    outcome.asked = n;
    if (decaysDone + static_cast<long long>(n) > decaysLeft) {
        outcome.restricted = true;
        n = decaysLeft - decaysDone;
    }
    outcome.decays = n;
    return outcome;
}

std::string restrictedDecaysLine(const SizeRuleOutcome& outcome)
{
    return freeLine("Number of decays restricted: ", outcome.decays, " instead of", outcome.asked);
}

void decayLoop(const RunState& run, const ParticleCall& call, DecayStream& stream, Tally& tally)
{
    const RunParameters& params = run.params;
    const DeckMaterials& materials = run.materials;
    const DetectorParameters& detector = run.detector;
    const NuclideLibrary& library = run.library;
    const DecayGeometry& geometry = run.geometry;
    const FirstElements& firstElements = run.firstElements;
    const Switches answers = run.switches;
    const bool coincidences = answers.coincidences == 'y';
    const CoincidenceSetup coincidenceSetup =
        coincidences ? makeCoincidenceSetup(params, materials, detector, answers) : CoincidenceSetup{};
    const bool sphere = answers.particleShape != 'e';
    const bool shell = isYes(answers.sphericalShell);
    const bool thinSource =
        answers.convexSource != 'y' && materials.source.thickness <= 0.0f && answers.expDepth != 'y';
    const bool crossSource =
        answers.convexSource == 'y' || materials.source.thickness > 0.00001f || answers.expDepth == 'y';
    const bool straggling = params.straggling > 0.0f;
    const bool coneEmission = params.emissionToCone == 'y';

    const float particleRadius = call.particleRadius;
    const float semiAxisA = call.semiAxisA;
    const float semiAxisB = call.semiAxisB;
    const float semiAxisC = call.semiAxisC;
    const float centreX = call.centreX;
    const float centreY = call.centreY;
    const float centreDepth = call.centreDepth;
    // A negative count of decays (from the deck) simulates none.
    const int n = std::max(call.decays, 0);

    const float step = geometry.integrationStep;
    const Material& particle = materials.particle;
    const Material& source = materials.source;
    const std::array<float, 12>& detectorParameters = detector.detectorElementParameters;
    const float deadLayer = detectorParameters[11];
    const int detZ = firstElements.detectorZ;
    const int detA = firstElements.detectorA;
    RandomStream& rng = stream.rng;
    RunSums& sums = stream.sums;
    DecayScratch& scratch = stream.scratch;
    std::array<float, 5>& u = scratch.rnumbers;

    int accepted = 0;
    while (accepted < n) {
        // Five numbers: azimuth, polar cosine, and three for the point in the particle.
        fillUniform(rng, u);

        // Decay point (um) relative to the particle centre.
        float x = 0.0f, y = 0.0f, z = 0.0f;
        float distance = 0.0f;  // from the particle centre, um
        if (sphere) {
            ++accepted;
            if (particleRadius > 0.0f) {
                distance = shell ? shellFraction * particleRadius : particleRadius * std::pow(u[2], 1.0f / 3.0f);
                const float cosAlpha = 2.0f * u[3] - 1.0f;
                const float sinAlpha = std::sqrt(1.0f - cosAlpha * cosAlpha);
                const float beta = twoPi * u[4];
                x = distance * sinAlpha * std::cos(beta);
                y = distance * sinAlpha * std::sin(beta);
                z = distance * cosAlpha;
            }
        } else {
            x = 2.0f * u[2] - 1.0f;
            y = 2.0f * u[3] - 1.0f;
            z = 2.0f * u[4] - 1.0f;
            if (x * x + y * y + z * z > 1.0f) continue;  // rejected trial, not a decay
            ++accepted;
            ++tally.ellipsoidDecays;
            x = x * semiAxisA;
            y = y * semiAxisB;
            z = z * semiAxisC;
            distance = std::sqrt(x * x + y * y + z * z);
        }

        // Sums over every simulated decay.
        sums.sumX += x;
        sums.sumY += y;
        sums.sumZ += z;

        // Direction, isotropic or into the cone that holds the detector.
        const float height = thinSource ? geometry.sdd : geometry.sdd + (centreDepth + z) * 0.001f;  // mm
        const float phi = twoPi * u[0];
        float sinPhi = std::sin(phi);
        float cosPhi = std::cos(phi);
        float cosTheta = 2.0f * u[1] - 1.0f;
        float coneWeight = 1.0f;  // share of the full sphere the direction was drawn from
        if (coneEmission) {
            const float px = x * 0.001f + centreX;
            const float py = y * 0.001f + centreY;
            const float rhoD = std::sqrt(px * px + py * py);
            const float reach = detector.detRadius + rhoD;
            const float cosThetaMax = height / std::sqrt(height * height + reach * reach);
            cosTheta = 1.0f - (1.0f - cosThetaMax) * u[1];
            coneWeight = 0.5f * (1.0f - cosThetaMax);
        }

        // Alpha line.
        const int lineIndex = chooseAlphaLine(library, uniform(rng));
        if (lineIndex < 0) stopRun("No alpha line in the nuclide library");
        const LibraryLine& line = library.lines[static_cast<std::size_t>(lineIndex)];
        LineTally& lineCounts = tally.lines[static_cast<std::size_t>(lineIndex)];
        float e0 = line.lineEnergy;  // keV; lowered by the backing plate, raised by the cascade
        ++lineCounts.emissions;

        // Backing plate: an alpha emitted towards it may come back out towards the detector,
        // with less energy and from the same point.
        if (params.alphaTracking == 1 && cosTheta < 0.0f) {
            const Element& plate = materials.backing.elements.front();
            float lost = e0;
            float w = -cosTheta;
            backingTransport(lost, w, sinPhi, cosPhi, plate.z, plate.a, plate.parameters, cutoffEnergy,
                             scratch.backing, rng);
            cosTheta = -w;
            e0 = e0 - lost;
            if (e0 <= 0.0f) continue;
            if (cosTheta >= 0.0f) ++tally.backscatterCount;
        }

        // Only alphas heading for the detector side go on.
        if (cosTheta < 0.0f) continue;

        // Hit test in the detector plane.
        const float sinTheta = std::sqrt(1.0f - cosTheta * cosTheta);
        const float dx = cosPhi * sinTheta;
        const float dy = sinPhi * sinTheta;
        if (!reachesDetector(x * 0.001f + centreX, y * 0.001f + centreY, dx, dy, cosTheta, height,
                             geometry.detRadiusSquared)) {
            continue;
        }

        // A hit; tracking output is asked for the first hits of the stream only.
        ++tally.detectorHits;
        ++stream.hits;
        int trackingRequest = params.fullTracking;
        if (stream.hits > trackedHits) {
            trackingRequest = 0;
        } else if (stream.tracking.buffer != nullptr) {
            stream.trackedHitStarts[static_cast<std::size_t>(stream.hits - 1)] = stream.tracking.buffer->size();
        }
        sums.sumR += distance;
        if (coneEmission) sums.sumConeWeight += static_cast<double>(coneWeight);

        // Path inside the particle.
        const float path = particleRadius > 0.0f ? particlePath(x, y, z, dx, dy, cosTheta, semiAxisA, semiAxisB,
                                                                semiAxisC, stream.console)
                                                 : 0.0f;
        sums.sumParticlePath += path;
        float deltaE = 0.0f;

        // The particle itself; its straggling is drawn even for an empty path.
        {
            if (!crossMaterial(particle, stepCount(path, 1.0f, step), path, step, e0, deltaE)) {
                ++tally.totallyAbsorbed;
                continue;
            }
            if (straggling) {
                const float fwhm =
                    slabStragglingFwhm(e0, firstElements.particleZ, firstElements.particleA, particle, path);
                deltaE -= stragglingDeviate(fwhm, scratch.gauss, rng);
            }
        }

        // The source layer above the point where the alpha leaves the particle.
        if (crossSource) {
            float depth = (centreDepth - z) - cosTheta * path;
            if (depth < 0.0f) depth = 0.0f;
            if (e0 - deltaE <= cutoffEnergy) {
                ++tally.totallyAbsorbed;
                continue;
            }
            const std::int64_t steps = stepCount(depth, cosTheta, step);
            const float slant = depth / cosTheta;
            float delta = 0.0f;
            const bool draw = straggling && depth > 0.0f;
            if (draw) {
                const float fwhm = slabStragglingFwhm(e0 - deltaE, firstElements.sourceZ, firstElements.sourceA,
                                                      source, slant);
                delta = stragglingDeviate(fwhm, scratch.gauss, rng);
            }
            if (!crossMaterial(source, steps, slant, step, e0, deltaE)) {
                ++tally.totallyAbsorbed;
                continue;
            }
            if (draw) deltaE -= delta;
        }

        // The absorbing layers, each crossing with its own thickness fluctuation.
        bool absorbed = false;
        for (const Material& layer : materials.layers) {
            if (e0 - deltaE <= cutoffEnergy) {
                absorbed = true;
                break;
            }
            if (layer.thickness <= 0.0f) continue;
            // The deck's step reads as millimetres in a gas.
            const float layerStep = layer.density < gasDensity ? step * 1000.0f : step;
            std::array<float, 3>& g = scratch.gauss;
            fillUniform(rng, g);
            float thickness =
                layer.thickness + layer.thicknessFluctuation * std::sqrt(-2.0f * std::log(g[2])) * std::cos(twoPi * g[1]);
            if (thickness < 0.0f) thickness = 0.0f;
            const std::int64_t steps = stepCount(thickness, cosTheta, layerStep);
            const float slant = thickness / cosTheta;
            float delta = 0.0f;
            if (straggling) {
                const int z1 = layer.elementCount > 0 ? layer.elements[0].z : 0;
                const int a1 = layer.elementCount > 0 ? layer.elements[0].a : 0;
                delta = stragglingDeviate(slabStragglingFwhm(e0 - deltaE, z1, a1, layer, slant), scratch.gauss, rng);
            }
            if (!crossMaterial(layer, steps, slant, layerStep, e0, deltaE)) {
                absorbed = true;
                break;
            }
            if (straggling) deltaE -= delta;
        }
        if (absorbed) {
            ++tally.totallyAbsorbed;
            continue;
        }

        // The detector's dead layer.
        if (deadLayer > 0.0f) {
            if (e0 - deltaE <= cutoffEnergy) {
                ++tally.totallyAbsorbed;
                continue;
            }
            const std::int64_t steps = stepCount(deadLayer, cosTheta, step);
            const float slant = deadLayer / cosTheta;
            float delta = 0.0f;
            if (straggling) {
                const float fwhm = stragglingFwhm((e0 - deltaE) * 0.001f, detZ, detA, detectorParameters[8], slant);
                delta = stragglingDeviate(fwhm, scratch.gauss, rng);
            }
            if (!crossElement(detZ, detA, detectorParameters, steps, slant, step, e0, deltaE)) {
                ++tally.totallyAbsorbed;
                continue;
            }
            if (straggling) deltaE -= delta;
        }

        // An alpha that arrives with too little energy is absorbed, whatever slab took it there.
        if (e0 - deltaE <= cutoffEnergy) {
            ++tally.totallyAbsorbed;
            continue;
        }

        // Coincident radiation: the cascade of the chosen line adds what its electrons and
        // photons deposit in the detector to e0, and the coincident sum is histogrammed.
        const LibraryLine* cascadeLine = nullptr;
        if (coincidences) {
            const Emitter emitter{centreX, centreY, centreDepth, call.convexThickness};
            emitCoincidentRadiation(library, lineIndex, e0, emitter, coincidenceSetup, trackingRequest, run.photo,
                                    stream, tally);
            cascadeLine = &line;
        }

        // Detector response and the spectrum.
        recordDecay(detector, geometry, cascadeLine, &lineCounts, e0, deltaE, stream, tally);
    }
}

float lastDecayEntry(const SourceTables& source, int decaysDone, int decays)
{
    const long long last = static_cast<long long>(decaysDone) + decays - 1;
    if (decays <= 0 || last < 0 || last >= static_cast<long long>(source.randomthick.size())) return 0.0f;
    return source.randomthick[static_cast<std::size_t>(last)];
}

void prepareDecays(RunState& run)
{
    RunParameters& params = run.params;
    SourceTables& source = run.source;

    createSpectrum(run.detector.detFwhm, params.binWidth, params.alphaEnergy, run.tally.energysp);
    createLineTallies(run.library, run.tally);
    if (run.options.depositBinWidth > 0.0f) {
        // Room for the highest alpha line and what coincident radiation may add to it.
        const double bins = std::ceil((static_cast<double>(params.alphaEnergy) + 1000.0) / static_cast<double>(run.options.depositBinWidth));
        if (!(bins <= static_cast<double>(maxSpectrumChannels))) {
            stopRun("ERROR: the histogram of deposits would need more than " + std::to_string(maxSpectrumChannels) +
                    " bins; choose a wider bin");
        }
        run.tally.deposits.assign(static_cast<std::size_t>(bins), 0);
    }
    drawDecayDeviates(params.totalDecays, params.lognormalSizes, source, run.rng);
    if (isYes(params.lognormalSizes)) {
        sampleParticleSizes(params.meanDiameter, params.gstd, params.totalDecays, run.tally.energysp.size(), source,
                            run.options.writeFiles ? "lognorm.dat" : "");
    }

    run.switches = Switches{params.particleShape, params.distributeDecays, params.lognormalSizes,
                            params.sphericalShell, params.expDepth,         params.convexSource,
                            params.coincidences,  params.backingPlate};

    if (isYes(params.distributeDecays)) {
        const std::size_t rows = params.totalDecays > 0 ? static_cast<std::size_t>(params.totalDecays) : 0;
        try {
            source.coords.assign(rows, {0.0f, 0.0f, 0.0f});
        } catch (const std::bad_alloc&) {
            stopRun(errorText(122, "Allocation failed (coords)!"));
        }
        source.coordsCreated = true;
        position(params.sourceRadius, params.totalDecays, params.expFraction, params.expHalfDepth,
                 params.convexSideThickness, params.convexCentralThickness, run.materials.source,
                 run.switches, source, run.rng);
    }

    run.sums = RunSums{};
    DecayCounters& counters = run.counters;
    counters.decaysDone = 0;
    counters.decaysThisCall = 1;
    counters.decaysLeft = params.totalDecays;
    counters.particleIndex = 1;

    DecayGeometry& geometry = run.geometry;
    geometry.particleRadius = params.particleRadius;
    geometry.cutoffRadius = params.cutoffRadius;
    geometry.semiAxisA = params.semiAxisA;
    geometry.semiAxisB = params.semiAxisB;
    geometry.semiAxisC = params.semiAxisC;
    geometry.sdd = params.sdd;
    geometry.detRadiusSquared = run.detector.detRadius * run.detector.detRadius;
    geometry.integrationStep = params.integrationStep;
    geometry.binWidth = params.binWidth;
    geometry.detFwhm = run.detector.detFwhm;
    geometry.depositBinWidth = run.options.depositBinWidth;

    const auto firstElement = [](const Material& material) {
        return material.elementCount > 0 && !material.elements.empty() ? material.elements[0] : Element{};
    };
    FirstElements& first = run.firstElements;
    first.particleZ = firstElement(run.materials.particle).z;
    first.particleA = firstElement(run.materials.particle).a;
    first.sourceZ = firstElement(run.materials.source).z;
    first.sourceA = firstElement(run.materials.source).a;
    first.detectorZ = run.detector.detZ;
    first.detectorA = run.detector.detA;
    first.backingZ = firstElement(run.materials.backing).z;
    first.backingA = firstElement(run.materials.backing).a;
}

ParticleCall particleAtRow(const RunState& run, int row)
{
    ParticleCall call = deckParticle(run);
    const std::array<float, 3>& position = run.source.coords[static_cast<std::size_t>(row)];
    call.centreX = position[0];
    call.centreY = position[1];
    call.centreDepth = position[2];
    call.decays = 1;
    return call;
}

bool sizeRuleApplies(const RunState& run)
{
    return run.switches.distributeDecays == 'y' && run.switches.lognormalSizes == 'y';
}

int progressMarkDecays(const RunState& run) { return run.params.alphaTracking == 1 ? 100 : 10000; }

bool drawsProgressScale(const RunState& run) { return run.params.lognormalSizes != 'y'; }

void printProgressScaleHead(const RunState& run)
{
    std::fputs("|-", stdout);
    for (int i = 0; i < run.counters.decaysLeft / progressMarkDecays(run) - 1; ++i) std::fputc('-', stdout);
    std::fputs("|\n|", stdout);
    std::fflush(stdout);
}

void runNextParticle(RunState& run, DecayStream& stream, Tally& tally)
{
    DecayCounters& counters = run.counters;
    ParticleCall call = particleAtRow(run, counters.decaysDone);
    if (sizeRuleApplies(run)) {
        const SizeRuleOutcome size = sizeRule(run.source.randomradius, run.geometry.cutoffRadius,
                                              counters.particleIndex, counters.decaysDone, counters.decaysLeft);
        if (size.outOfParticles) {
            stopRun(errorText(125, "Too strict size constraints: increase diameter cutoff or decrease GSD"));
        }
        ++counters.particleIndex;
        call.particleRadius = call.semiAxisA = call.semiAxisB = call.semiAxisC = size.radius;
        call.decays = size.decays;
        if (size.restricted) writeLine(stream.console, restrictedDecaysLine(size));
    }
    call.convexThickness = lastDecayEntry(run.source, counters.decaysDone, call.decays);
    decayLoop(run, call, stream, tally);
    counters.decaysDone += call.decays;
}

void runDecays(RunState& run)
{
    prepareDecays(run);
    DecayCounters& counters = run.counters;
    // The run as one stream: the main stream goes on from the source tables, lines go straight
    // to standard output and tracking.dat.
    DecayStream stream;
    stream.rng = run.rng;
    stream.tracking.file = run.trackingFile;

    if (!isYes(run.params.distributeDecays)) {
        writeLine("Entering loop over decays");
        counters.decaysThisCall = counters.decaysLeft;
        ParticleCall call = deckParticle(run);
        call.decays = counters.decaysLeft;
        call.convexThickness = lastDecayEntry(run.source, 0, call.decays);
        decayLoop(run, call, stream, run.tally);
        if (call.decays > 0) counters.decaysDone += call.decays;
    } else {
        writeLine("Entering loop over particles...");
        // The progress scale: one mark per 10000 decays (per 100 when alphas are tracked in the plate).
        const bool progress = drawsProgressScale(run);
        const int perMark = progressMarkDecays(run);
        if (progress) printProgressScaleHead(run);
        while (counters.decaysLeft - counters.decaysDone > 0) {
            runNextParticle(run, stream, run.tally);
            if (progress && (counters.decaysLeft - counters.decaysDone) % perMark == 0) {
                std::fputc('.', stdout);
                std::fflush(stdout);
            }
        }
        if (progress) std::fputs("|\n", stdout);
        writeLine("   ...Passed particle loop");
    }
    run.sums = stream.sums;
    run.rng = stream.rng;
}
