// decay_loop.cpp: the decay loop (decay point, direction, alpha line, hit test, energy loss on the
// way to the sensitive volume) and the run's drive of it over the particles of the source.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

#include "common/fields.h"
#include "library/coincidence.h"
#include "run/random.h"
#include "transport/backing.h"
#include "transport/source.h"
#include "transport/stopping.h"

namespace {

constexpr float shellFraction = 0.999f;  // a spherical shell's decays sit at this fraction of the radius
constexpr int trackedHits = 200;         // tracking output is asked for the first hits of a run only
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

float particlePath(float x, float y, float z, float dx, float dy, float dz, float a, float b, float c)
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
        printFree(warningText(100, ""), dx, dy, dz, x, y, z, exitZ);
    }
    return length;
}

void decayLoop(RunSums& sums, const DecayGeometry& geometry, DecayCounters& counters,
               const FirstElements& firstElements, const DetectorParameters& detector,
               NuclideLibrary& library, const PhotoelectricTable& photo, int& backscatterCount,
               const RunParameters& params, const Switches& switches, const DeckMaterials& materials,
               DecayArrays& arrays, CascadeState& cascade)
{
    const Switches answers = switches;
    const bool coincidences = answers.coincidences == 'y';
    const CoincidenceSetup coincidenceSetup =
        coincidences ? makeCoincidenceSetup(params, materials, detector, switches) : CoincidenceSetup{};
    const bool particleLoop = answers.distributeDecays == 'y';
    const bool sphere = answers.particleShape != 'e';
    const bool shell = isYes(answers.sphericalShell);
    const bool thinSource =
        answers.convexSource != 'y' && materials.source.thickness <= 0.0f && answers.expDepth != 'y';
    const bool crossSource =
        answers.convexSource == 'y' || materials.source.thickness > 0.00001f || answers.expDepth == 'y';
    const bool straggling = params.straggling > 0.0f;
    const bool coneEmission = params.emissionToCone == 'y';

    float particleRadius = geometry.particleRadius;
    float semiAxisA = geometry.semiAxisA;
    float semiAxisB = geometry.semiAxisB;
    float semiAxisC = geometry.semiAxisC;

    // A negative count of decays (from the deck) simulates none and leaves decaysDone as it is.
    int n = particleLoop ? 1 : std::max(counters.decaysThisCall, 0);
    // Size rule: each log-normal particle takes the next radius and carries decays in proportion
    // to its volume, none when it is larger than the cut-off.
    if (particleLoop && answers.lognormalSizes == 'y') {
        const int index = arrays.particleIndex;
        if (index > counters.decaysLeft || index > static_cast<int>(arrays.randomradius.size())) {
            stopRun(errorText(125, "Too strict size constraints: increase diameter cutoff or decrease GSD"));
        }
        const float r = arrays.randomradius[static_cast<std::size_t>(index - 1)];
        ++arrays.particleIndex;
        particleRadius = semiAxisA = semiAxisB = semiAxisC = r;
        const float decays = 1000.0f * (r * r * r);
        if (r > geometry.cutoffRadius) {
            n = 0;
        } else {
            n = decays < 2.0e9f ? static_cast<int>(std::lround(decays)) : 2000000000;
        }
        const int left = counters.decaysLeft - counters.decaysDone;
        if (counters.decaysDone + static_cast<long long>(n) > counters.decaysLeft) {
            printFree("Number of decays restricted: ", left, " instead of", n);
            n = left;
        }
    }
    const int kEnd = counters.decaysDone + n;

    const float step = geometry.integrationStep;
    const Material& particle = materials.particle;
    const Material& source = materials.source;
    const std::array<float, 12>& detectorParameters = detector.detectorElementParameters;
    const float deadLayer = detectorParameters[11];
    const int detZ = firstElements.detectorZ;
    const int detA = firstElements.detectorA;
    int trackingRequest = counters.fullTracking;
    std::array<float, 5>& u = arrays.rnumbers;

    int accepted = 0;
    while (accepted < n) {
        // Five numbers: azimuth, polar cosine, and three for the point in the particle.
        fillUniform(u);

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
            ++counters.ellipsoidDecays;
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
        const float height =
            thinSource ? geometry.sdd : geometry.sdd + (geometry.centreDepth + z) * 0.001f;  // mm
        const float phi = twoPi * u[0];
        float sinPhi = std::sin(phi);
        float cosPhi = std::cos(phi);
        float cosTheta = 2.0f * u[1] - 1.0f;
        float coneWeight = 1.0f;  // share of the full sphere the direction was drawn from
        if (coneEmission) {
            const float px = x * 0.001f + geometry.centreX;
            const float py = y * 0.001f + geometry.centreY;
            const float rhoD = std::sqrt(px * px + py * py);
            const float reach = detector.detRadius + rhoD;
            const float cosThetaMax = height / std::sqrt(height * height + reach * reach);
            cosTheta = 1.0f - (1.0f - cosThetaMax) * u[1];
            coneWeight = 0.5f * (1.0f - cosThetaMax);
        }

        // Alpha line.
        const int lineIndex = chooseAlphaLine(library, uniform());
        if (lineIndex < 0) stopRun("No alpha line in the nuclide library");
        LibraryLine& line = library.lines[static_cast<std::size_t>(lineIndex)];
        float e0 = line.lineEnergy;  // keV; lowered by the backing plate, raised by the cascade
        ++line.emissions;

        // Backing plate: an alpha emitted towards it may come back out towards the detector,
        // with less energy and from the same point.
        if (counters.alphaTracking == 1 && cosTheta < 0.0f) {
            const Element& plate = materials.backing.elements.front();
            float lost = e0;
            float w = -cosTheta;
            backingTransport(lost, w, sinPhi, cosPhi, plate.z, plate.a, plate.parameters, cutoffEnergy,
                             arrays.backingScratch);
            cosTheta = -w;
            e0 = e0 - lost;
            if (e0 <= 0.0f) continue;
            if (cosTheta >= 0.0f) ++backscatterCount;
        }

        // Only alphas heading for the detector side go on.
        if (cosTheta < 0.0f) continue;

        // Hit test in the detector plane.
        const float sinTheta = std::sqrt(1.0f - cosTheta * cosTheta);
        const float dx = cosPhi * sinTheta;
        const float dy = sinPhi * sinTheta;
        if (!reachesDetector(x * 0.001f + geometry.centreX, y * 0.001f + geometry.centreY, dx, dy, cosTheta,
                             height, geometry.detRadiusSquared)) {
            continue;
        }

        // A hit; tracking output is asked for the first hits of the run only.
        ++counters.detectorHits;
        if (counters.detectorHits > trackedHits) trackingRequest = 0;
        sums.sumR += distance;
        if (coneEmission) sums.sumConeWeight += static_cast<double>(coneWeight);

        // Path inside the particle.
        const float path = particleRadius > 0.0f
                               ? particlePath(x, y, z, dx, dy, cosTheta, semiAxisA, semiAxisB, semiAxisC)
                               : 0.0f;
        sums.sumParticlePath += path;
        float deltaE = 0.0f;

        // The particle itself; its straggling is drawn even for an empty path.
        {
            if (!crossMaterial(particle, stepCount(path, 1.0f, step), path, step, e0, deltaE)) {
                ++counters.totallyAbsorbed;
                continue;
            }
            if (straggling) {
                const float fwhm =
                    slabStragglingFwhm(e0, firstElements.particleZ, firstElements.particleA, particle, path);
                deltaE -= stragglingDeviate(fwhm, arrays.gaussScratch);
            }
        }

        // The source layer above the point where the alpha leaves the particle.
        if (crossSource) {
            float depth = (geometry.centreDepth - z) - cosTheta * path;
            if (depth < 0.0f) depth = 0.0f;
            if (e0 - deltaE <= cutoffEnergy) {
                ++counters.totallyAbsorbed;
                continue;
            }
            const std::int64_t steps = stepCount(depth, cosTheta, step);
            const float slant = depth / cosTheta;
            float delta = 0.0f;
            const bool draw = straggling && depth > 0.0f;
            if (draw) {
                const float fwhm = slabStragglingFwhm(e0 - deltaE, firstElements.sourceZ, firstElements.sourceA,
                                                      source, slant);
                delta = stragglingDeviate(fwhm, arrays.gaussScratch);
            }
            if (!crossMaterial(source, steps, slant, step, e0, deltaE)) {
                ++counters.totallyAbsorbed;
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
            std::array<float, 3>& g = arrays.gaussScratch;
            fillUniform(g);
            float thickness =
                layer.thickness + layer.thicknessFluctuation * std::sqrt(-2.0f * std::log(g[2])) * std::cos(twoPi * g[1]);
            if (thickness < 0.0f) thickness = 0.0f;
            const std::int64_t steps = stepCount(thickness, cosTheta, layerStep);
            const float slant = thickness / cosTheta;
            float delta = 0.0f;
            if (straggling) {
                const int z1 = layer.elementCount > 0 ? layer.elements[0].z : 0;
                const int a1 = layer.elementCount > 0 ? layer.elements[0].a : 0;
                delta = stragglingDeviate(slabStragglingFwhm(e0 - deltaE, z1, a1, layer, slant), arrays.gaussScratch);
            }
            if (!crossMaterial(layer, steps, slant, layerStep, e0, deltaE)) {
                absorbed = true;
                break;
            }
            if (straggling) deltaE -= delta;
        }
        if (absorbed) {
            ++counters.totallyAbsorbed;
            continue;
        }

        // The detector's dead layer.
        if (deadLayer > 0.0f) {
            if (e0 - deltaE <= cutoffEnergy) {
                ++counters.totallyAbsorbed;
                continue;
            }
            const std::int64_t steps = stepCount(deadLayer, cosTheta, step);
            const float slant = deadLayer / cosTheta;
            float delta = 0.0f;
            if (straggling) {
                const float fwhm = stragglingFwhm((e0 - deltaE) * 0.001f, detZ, detA, detectorParameters[8], slant);
                delta = stragglingDeviate(fwhm, arrays.gaussScratch);
            }
            if (!crossElement(detZ, detA, detectorParameters, steps, slant, step, e0, deltaE)) {
                ++counters.totallyAbsorbed;
                continue;
            }
            if (straggling) deltaE -= delta;
        }

        // An alpha that arrives with too little energy is absorbed, whatever slab took it there.
        if (e0 - deltaE <= cutoffEnergy) {
            ++counters.totallyAbsorbed;
            continue;
        }

        // Coincident radiation: the cascade of the chosen line adds what its electrons and
        // photons deposit in the detector to e0, and the coincident sum is histogrammed.
        LibraryLine* cascadeLine = nullptr;
        if (coincidences) {
            const Emitter emitter{geometry.centreX, geometry.centreY, geometry.centreDepth,
                                  arrays.randomthick.empty() ? 0.0f
                                                             : arrays.randomthick[static_cast<std::size_t>(kEnd - 1)]};
            emitCoincidentRadiation(library, lineIndex, e0, emitter, coincidenceSetup, trackingRequest, photo, cascade);
            cascadeLine = &line;
        }

        // Detector response and the spectrum.
        recordDecay(detector, geometry, cascadeLine, e0, deltaE, arrays, counters);
    }
    counters.decaysDone = kEnd;
}

void runDecays(RunState& run)
{
    RunParameters& params = run.params;
    DecayArrays& arrays = run.arrays;

    createSpectrum(run.detector.detFwhm, params.binWidth, params.alphaEnergy, arrays);
    drawDecayDeviates(params.totalDecays, params.lognormalSizes, arrays);
    if (isYes(params.lognormalSizes)) sampleParticleSizes(params, arrays);

    run.switches = Switches{params.particleShape, params.distributeDecays, params.lognormalSizes,
                            params.sphericalShell, params.expDepth,         params.convexSource,
                            params.coincidences,  params.backingPlate};

    const bool particleLoop = isYes(params.distributeDecays);
    if (particleLoop) {
        const std::size_t rows = params.totalDecays > 0 ? static_cast<std::size_t>(params.totalDecays) : 0;
        try {
            arrays.coords.assign(rows, {0.0f, 0.0f, 0.0f});
        } catch (const std::bad_alloc&) {
            stopRun(errorText(122, "Allocation failed (coords)!"));
        }
        arrays.coordsCreated = true;
        position(params.sourceRadius, params.totalDecays, params.expFraction, params.expHalfDepth,
                 params.convexSideThickness, params.convexCentralThickness, run.materials.source,
                 run.switches, arrays);
    }

    run.sums = RunSums{};
    DecayCounters& counters = run.counters;
    counters.decaysDone = 0;
    counters.ellipsoidDecays = 0;
    counters.detectorHits = 0;
    counters.totallyAbsorbed = 0;
    counters.decaysThisCall = 1;
    counters.decaysLeft = params.totalDecays;
    counters.parallelBeam = params.parallelBeam;
    counters.fullTracking = params.fullTracking;
    counters.screeningModel = params.screeningModel;
    counters.deadLayerLinear = params.deadLayerLinear;
    counters.alphaTracking = params.alphaTracking;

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

    const auto callDecayLoop = [&run]() {
        decayLoop(run.sums, run.geometry, run.counters, run.firstElements, run.detector, run.library, run.photo,
                  run.backscatterCount, run.params, run.switches, run.materials, run.arrays, run.cascade);
    };

    if (!particleLoop) {
        writeLine("Entering loop over decays");
        counters.decaysThisCall = counters.decaysLeft;
        geometry.centreX = params.particleX;
        geometry.centreY = params.particleY;
        geometry.centreDepth = 0.0f;
        callDecayLoop();
        return;
    }

    writeLine("Entering loop over particles...");
    // The progress scale: one mark per 10000 decays (per 100 when alphas are tracked in the plate).
    const bool progress = params.lognormalSizes != 'y';
    const int perMark = params.alphaTracking == 1 ? 100 : 10000;
    if (progress) {
        std::fputs("|-", stdout);
        for (int i = 0; i < counters.decaysLeft / perMark - 1; ++i) std::fputc('-', stdout);
        std::fputs("|\n|", stdout);
        std::fflush(stdout);
    }
    while (counters.decaysLeft - counters.decaysDone > 0) {
        const std::array<float, 3>& row = arrays.coords[static_cast<std::size_t>(counters.decaysDone)];
        geometry.centreX = row[0];
        geometry.centreY = row[1];
        geometry.centreDepth = row[2];
        callDecayLoop();
        if (progress && (counters.decaysLeft - counters.decaysDone) % perMark == 0) {
            std::fputc('.', stdout);
            std::fflush(stdout);
        }
    }
    if (progress) std::fputs("|\n", stdout);
    writeLine("   ...Passed particle loop");
}
