// decay_loop.cpp: the decay loop (decay point, direction, alpha line, hit test, energy loss on the
// way to the sensitive volume) and the run's drive of it over the particles of the source.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

#include "common/data_files.h"
#include "common/fields.h"
#include "common/float_math.h"
#include "common/random.h"
#include "common/stop.h"
#include "transport/backing.h"
#include "transport/coincidence.h"
#include "transport/range_tables.h"
#include "transport/source.h"
#include "transport/stopping.h"

namespace {

constexpr float shellFraction =
    0.999f;  // a spherical shell's decays sit at this fraction of the radius
constexpr float gasDensity = 0.01f;  // g/cm3; thinner layers take the step in mm instead of um

/// Whole integration steps through a slab: `thickness` / (`cosTheta` * `step`) truncated, kept
/// inside a range where the count itself cannot overflow.
std::int64_t stepCount(float thickness, float cosTheta, float step)
{
    const float quotient = thickness / (cosTheta * step);
    if (!(quotient < 1.0e15f)) return quotient > 0.0f ? 1000000000000000LL : 0;
    return static_cast<std::int64_t>(quotient);
}

/// Crosses a slab of `material`: from its range table when the run has one that reaches the
/// entry energy, otherwise in integration steps (a run without tables, or an alpha that the
/// straggling lifted above its table).
bool crossSlab(const RangeTable* table, const Material& material, std::int64_t steps, float path,
               float step, float e0, float& deltaE)
{
    if (table != nullptr && coversEnergy(*table, e0 - deltaE))
        return crossByRange(*table, path, e0, deltaE);
    return crossMaterial(material, steps, path, step, e0, deltaE);
}

/// crossSlab for the detector's dead layer, one element with atten.
bool crossDeadLayer(const RangeTable* table, int z, int a, const std::array<float, 12>& parameters,
                    std::int64_t steps, float path, float step, float e0, float& deltaE)
{
    if (table != nullptr && coversEnergy(*table, e0 - deltaE))
        return crossByRange(*table, path, e0, deltaE);
    return crossElement(z, a, parameters, steps, path, step, e0, deltaE);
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

bool reachesDetector(float px, float py, float dx, float dy, float cosTheta, float height,
                     float detRadiusSquared)
{
    // Parallel to the source plane the crossing point lies at infinity (0/0 when height is 0).
    if (cosTheta == 0.0f) return false;
    const float hitX = px + dx * height / cosTheta;
    const float hitY = py + dy * height / cosTheta;
    return hitX * hitX + hitY * hitY <= detRadiusSquared;
}

/// Below this |dz| the exit point is found along the direction rather than through its z.
constexpr float grazingCosine = 0.05f;

float particlePath(float x, float y, float z, float dx, float dy, float dz, float a, float b,
                   float c, const LineSink& console)
{
    const float dxa = dx / a;
    const float dyb = dy / b;
    const float dzc = dz / c;
    const float qa = dxa * dxa + dyb * dyb + dzc * dzc;
    const float qb =
        2.0f * (x * dx * dz / (a * a) + y * dy * dz / (b * b) - z * (dxa * dxa) - z * (dyb * dyb));
    const float xdza = x * dz / a;
    const float ydzb = y * dz / b;
    const float qc = xdza * xdza + ydzb * ydzb - 2.0f * x * dx * z * dz / (a * a) -
                     2.0f * y * dy * z * dz / (b * b) + z * z * (dxa * dxa) + z * z * (dyb * dyb) -
                     dz * dz;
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
        printFree(console, warningText(100, ""), dx, dy, dz, x, y, z, exitZ);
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

SizeRuleOutcome sizeRule(const std::vector<float>& randomradius, float cutoffRadius,
                         int particleIndex, int decaysDone, int decaysLeft)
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
    if (!(r > cutoffRadius))
        n = decays < 2.0e9f ? static_cast<int>(std::lround(decays)) : 2000000000;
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

namespace {

/// What every decay of one call shares: the run's records, the particle and the answers that
/// pick the geometry and the slabs on the way.
struct LoopContext {
    const RunState& run;
    const ParticleCall& call;
    bool sphere = true;
    bool shell = false;
    bool thinSource = true;    // the hit test measures the height from the source surface
    bool crossSource = false;  // the alpha crosses the source layer above its point
    bool straggling = false;
    bool coneEmission = false;
    bool coincidences = false;
    CoincidenceSetup coincidenceSetup{};
    const RangeTables* tables = nullptr;
};

LoopContext loopContext(const RunState& run, const ParticleCall& call)
{
    LoopContext context{run, call};
    const Switches& answers = run.switches;
    const Material& source = run.materials.source;
    context.sphere = answers.particleShape != 'e';
    context.shell = isYes(answers.sphericalShell);
    context.thinSource =
        answers.convexSource != 'y' && source.thickness <= 0.0f && answers.expDepth != 'y';
    context.crossSource =
        answers.convexSource == 'y' || source.thickness > 0.00001f || answers.expDepth == 'y';
    context.straggling = run.params.straggling > 0.0f;
    context.coneEmission = run.params.emissionToCone == 'y';
    context.coincidences = answers.coincidences == 'y';
    if (context.coincidences) {
        context.coincidenceSetup =
            makeCoincidenceSetup(run.params, run.materials, run.detector, answers);
    }
    context.tables = run.rangeTables.built ? &run.rangeTables : nullptr;
    return context;
}

/// The decay point (um) relative to the particle centre, and its distance from it.
struct DecayPoint {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float distance = 0.0f;
};

/// The point of a decay from the last three of the five uniforms `u`: uniform in the volume of
/// a sphere (or on its shell), or a trial point in the cube around an ellipsoid, which is false
/// when it falls outside.
bool placeDecay(const LoopContext& context, const std::array<float, 5>& u, DecayPoint& point)
{
    const ParticleCall& call = context.call;
    point = DecayPoint{};
    if (context.sphere) {
        if (call.particleRadius > 0.0f) {
            point.distance = context.shell ? shellFraction * call.particleRadius
                                           : call.particleRadius * fmath::pow(u[2], 1.0f / 3.0f);
            const float cosAlpha = 2.0f * u[3] - 1.0f;
            const float sinAlpha = std::sqrt(1.0f - cosAlpha * cosAlpha);
            const fmath::SinCos beta = fmath::sinCosTurn(u[4]);
            point.x = point.distance * sinAlpha * beta.cos;
            point.y = point.distance * sinAlpha * beta.sin;
            point.z = point.distance * cosAlpha;
        }
        return true;
    }
    const float x = 2.0f * u[2] - 1.0f;
    const float y = 2.0f * u[3] - 1.0f;
    const float z = 2.0f * u[4] - 1.0f;
    if (x * x + y * y + z * z > 1.0f) return false;
    point.x = x * call.semiAxisA;
    point.y = y * call.semiAxisB;
    point.z = z * call.semiAxisC;
    point.distance = std::sqrt(point.x * point.x + point.y * point.y + point.z * point.z);
    return true;
}

/// The direction of flight and the height (mm) of the detector plane above the decay point.
struct Flight {
    float height = 0.0f;
    float sinPhi = 0.0f, cosPhi = 1.0f;  // azimuth
    float cosTheta = 1.0f;               // to the axis towards the detector
    float coneWeight = 1.0f;             // share of the full sphere the direction was drawn from
};

/// Isotropic from the first two uniforms, or uniform in the cone that holds the detector as
/// seen from the decay point.
Flight drawFlight(const LoopContext& context, const std::array<float, 5>& u,
                  const DecayPoint& point)
{
    const ParticleCall& call = context.call;
    const float sdd = context.run.geometry.sdd;
    Flight flight;
    flight.height = context.thinSource ? sdd : sdd + (call.centreDepth + point.z) * 0.001f;
    const fmath::SinCos phi = fmath::sinCosTurn(u[0]);
    flight.sinPhi = phi.sin;
    flight.cosPhi = phi.cos;
    flight.cosTheta = 2.0f * u[1] - 1.0f;
    if (context.coneEmission) {
        const float px = point.x * 0.001f + call.centreX;
        const float py = point.y * 0.001f + call.centreY;
        const float rhoD = std::sqrt(px * px + py * py);
        const float reach = context.run.detector.detRadius + rhoD;
        const float cosThetaMax =
            flight.height / std::sqrt(flight.height * flight.height + reach * reach);
        flight.cosTheta = 1.0f - (1.0f - cosThetaMax) * u[1];
        flight.coneWeight = 0.5f * (1.0f - cosThetaMax);
    }
    return flight;
}

/// An alpha emitted towards the backing plate may come back out towards the detector, with
/// less energy and from the same point. False when the plate keeps it.
bool leaveBackingPlate(const LoopContext& context, Flight& flight, float& e0, DecayStream& stream,
                       Tally& tally)
{
    const Element& plate = context.run.materials.backing.elements.front();
    float lost = e0;
    float w = -flight.cosTheta;
    backingTransport(lost, w, flight.sinPhi, flight.cosPhi, plate.z, plate.a, plate.parameters,
                     cutoffEnergy, stream.scratch.backing, stream.rng);
    flight.cosTheta = -w;
    e0 = e0 - lost;
    if (e0 <= 0.0f) return false;
    if (flight.cosTheta >= 0.0f) ++tally.backscatterCount;
    return true;
}

/// The alpha's emission energy and what it lost so far (keV); e0 - deltaE is its energy now.
struct AlphaEnergy {
    float e0 = 0.0f;
    float deltaE = 0.0f;
};

/// The particle itself, along `path` (um); its straggling is drawn after the crossing, even for
/// an empty path. False when the alpha is absorbed.
bool crossParticle(const LoopContext& context, float path, AlphaEnergy& energy, DecayStream& stream)
{
    const Material& particle = context.run.materials.particle;
    const float step = context.run.geometry.integrationStep;
    const RangeTable* table = context.tables != nullptr ? &context.tables->particle : nullptr;
    if (!crossSlab(table, particle, stepCount(path, 1.0f, step), path, step, energy.e0,
                   energy.deltaE))
        return false;
    if (context.straggling) {
        const FirstElements& first = context.run.firstElements;
        const float fwhm =
            slabStragglingFwhm(energy.e0, first.particleZ, first.particleA, particle, path);
        energy.deltaE -= stragglingDeviate(fwhm, stream.scratch.gauss, stream.rng);
    }
    return true;
}

/// The source layer above the point where the alpha leaves the particle. The straggling of a
/// slab is drawn for its entry energy, before the crossing, and applied after it. False when
/// the alpha is absorbed.
bool crossSourceLayer(const LoopContext& context, const DecayPoint& point, float cosTheta,
                      float path, AlphaEnergy& energy, DecayStream& stream)
{
    const Material& source = context.run.materials.source;
    const float step = context.run.geometry.integrationStep;
    float depth = (context.call.centreDepth - point.z) - cosTheta * path;
    if (depth < 0.0f) depth = 0.0f;
    if (energy.e0 - energy.deltaE <= cutoffEnergy) return false;
    const std::int64_t steps = stepCount(depth, cosTheta, step);
    const float slant = depth / cosTheta;
    float delta = 0.0f;
    const bool draw = context.straggling && depth > 0.0f;
    if (draw) {
        const FirstElements& first = context.run.firstElements;
        const float fwhm = slabStragglingFwhm(energy.e0 - energy.deltaE, first.sourceZ,
                                              first.sourceA, source, slant);
        delta = stragglingDeviate(fwhm, stream.scratch.gauss, stream.rng);
    }
    const RangeTable* table = context.tables != nullptr ? &context.tables->source : nullptr;
    if (!crossSlab(table, source, steps, slant, step, energy.e0, energy.deltaE)) return false;
    if (draw) energy.deltaE -= delta;
    return true;
}

/// The absorbing layers in the order of the deck, each crossing with its own thickness drawn
/// from the layer's fluctuation. False when the alpha is absorbed.
bool crossAbsorbingLayers(const LoopContext& context, float cosTheta, AlphaEnergy& energy,
                          DecayStream& stream)
{
    const std::vector<Material>& layers = context.run.materials.layers;
    const float step = context.run.geometry.integrationStep;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Material& layer = layers[i];
        if (energy.e0 - energy.deltaE <= cutoffEnergy) return false;
        if (layer.thickness <= 0.0f) continue;
        startDecayStep(stream, DecayStep::layers, i);
        // The deck's step reads as millimetres in a gas.
        const float layerStep = layer.density < gasDensity ? step * 1000.0f : step;
        std::array<float, 3>& g = stream.scratch.gauss;
        fillUniform(stream.rng, g);
        float thickness = layer.thickness + layer.thicknessFluctuation *
                                                std::sqrt(-2.0f * fmath::log(g[2])) *
                                                fmath::cosTurn(g[1]);
        if (thickness < 0.0f) thickness = 0.0f;
        const std::int64_t steps = stepCount(thickness, cosTheta, layerStep);
        const float slant = thickness / cosTheta;
        float delta = 0.0f;
        if (context.straggling) {
            const int z1 = layer.elementCount > 0 ? layer.elements[0].z : 0;
            const int a1 = layer.elementCount > 0 ? layer.elements[0].a : 0;
            const float fwhm = slabStragglingFwhm(energy.e0 - energy.deltaE, z1, a1, layer, slant);
            delta = stragglingDeviate(fwhm, stream.scratch.gauss, stream.rng);
        }
        const RangeTable* table = context.tables != nullptr && i < context.tables->layers.size()
                                      ? &context.tables->layers[i]
                                      : nullptr;
        if (!crossSlab(table, layer, steps, slant, layerStep, energy.e0, energy.deltaE))
            return false;
        if (context.straggling) energy.deltaE -= delta;
    }
    return true;
}

/// The detector's dead layer, one element. False when the alpha is absorbed.
bool crossDetectorDeadLayer(const LoopContext& context, float cosTheta, AlphaEnergy& energy,
                            DecayStream& stream)
{
    const std::array<float, 12>& parameters = context.run.detector.detectorElementParameters;
    const float deadLayer = parameters[11];
    if (!(deadLayer > 0.0f)) return true;
    if (energy.e0 - energy.deltaE <= cutoffEnergy) return false;
    const float step = context.run.geometry.integrationStep;
    const int z = context.run.firstElements.detectorZ;
    const int a = context.run.firstElements.detectorA;
    const std::int64_t steps = stepCount(deadLayer, cosTheta, step);
    const float slant = deadLayer / cosTheta;
    float delta = 0.0f;
    if (context.straggling) {
        const float fwhm =
            stragglingFwhm((energy.e0 - energy.deltaE) * 0.001f, z, a, parameters[8], slant);
        delta = stragglingDeviate(fwhm, stream.scratch.gauss, stream.rng);
    }
    const RangeTable* table = context.tables != nullptr ? &context.tables->deadLayer : nullptr;
    if (!crossDeadLayer(table, z, a, parameters, steps, slant, step, energy.e0, energy.deltaE))
        return false;
    if (context.straggling) energy.deltaE -= delta;
    return true;
}

/// The way from the decay point to the sensitive volume: the particle, the source layer, the
/// absorbing layers and the dead layer. False when the alpha is absorbed on the way (or arrives
/// with too little energy, whatever slab took it there).
bool reachSensitiveVolume(const LoopContext& context, const DecayPoint& point, float cosTheta,
                          float path, AlphaEnergy& energy, DecayStream& stream)
{
    startDecayStep(stream, DecayStep::particle);
    if (!crossParticle(context, path, energy, stream)) return false;
    startDecayStep(stream, DecayStep::sourceLayer);
    if (context.crossSource && !crossSourceLayer(context, point, cosTheta, path, energy, stream))
        return false;
    if (!crossAbsorbingLayers(context, cosTheta, energy, stream)) return false;
    startDecayStep(stream, DecayStep::deadLayer);
    if (!crossDetectorDeadLayer(context, cosTheta, energy, stream)) return false;
    return energy.e0 - energy.deltaE > cutoffEnergy;
}

/// Counts a hit and returns the tracking request the cascade gets for it: path lines are
/// written for the first hits of the stream only.
int countHit(const LoopContext& context, const DecayPoint& point, const Flight& flight,
             DecayStream& stream, Tally& tally)
{
    ++tally.detectorHits;
    ++stream.hits;
    int trackingRequest = context.run.params.fullTracking;
    if (stream.hits > trackedHits) {
        trackingRequest = 0;
    } else if (stream.tracking.buffer != nullptr) {
        stream.trackedHitStarts[static_cast<std::size_t>(stream.hits - 1)] =
            stream.tracking.buffer->size();
    }
    stream.sums.sumR += point.distance;
    if (context.coneEmission) stream.sums.sumConeWeight += static_cast<double>(flight.coneWeight);
    return trackingRequest;
}

/// One decay of the call, from its point to the spectrum: its point (an ellipsoid draws trial
/// points until one falls inside), direction and alpha line, the hit test, the energy loss on
/// the way, the coincident radiation and the detector response.
void followDecay(const LoopContext& context, DecayStream& stream, Tally& tally)
{
    const RunState& run = context.run;
    const ParticleCall& call = context.call;
    std::array<float, 5>& u = stream.scratch.rnumbers;
    DecayPoint point;
    startDecayStep(stream, DecayStep::point);
    do {
        // Five numbers: azimuth, polar cosine, and three for the point in the particle.
        fillUniform(stream.rng, u);
    } while (!placeDecay(context, u, point));
    if (!context.sphere) ++tally.ellipsoidDecays;
    stream.sums.sumX += point.x;
    stream.sums.sumY += point.y;
    stream.sums.sumZ += point.z;
    Flight flight = drawFlight(context, u, point);

    startDecayStep(stream, DecayStep::line);
    const int lineIndex = chooseAlphaLine(run.library, uniform(stream.rng));
    if (lineIndex < 0) stopRun("No alpha line in the nuclide library");
    const LibraryLine& line = run.library.lines[static_cast<std::size_t>(lineIndex)];
    LineTally& lineCounts = tally.lines[static_cast<std::size_t>(lineIndex)];
    AlphaEnergy energy{line.lineEnergy,
                       0.0f};  // e0 lowered by the backing plate, raised by the cascade
    ++lineCounts.emissions;

    if (run.params.alphaTracking == 1 && flight.cosTheta < 0.0f) {
        startDecayStep(stream, DecayStep::backing);
        if (!leaveBackingPlate(context, flight, energy.e0, stream, tally)) return;
    }
    // Only alphas heading for the detector side go on.
    if (flight.cosTheta < 0.0f) return;
    const float sinTheta = std::sqrt(1.0f - flight.cosTheta * flight.cosTheta);
    const float dx = flight.cosPhi * sinTheta;
    const float dy = flight.sinPhi * sinTheta;
    if (!reachesDetector(point.x * 0.001f + call.centreX, point.y * 0.001f + call.centreY, dx, dy,
                         flight.cosTheta, flight.height, run.geometry.detRadiusSquared)) {
        return;
    }
    const int trackingRequest = countHit(context, point, flight, stream, tally);

    const float path =
        call.particleRadius > 0.0f
            ? particlePath(point.x, point.y, point.z, dx, dy, flight.cosTheta, call.semiAxisA,
                           call.semiAxisB, call.semiAxisC, stream.console)
            : 0.0f;
    stream.sums.sumParticlePath += path;
    if (!reachSensitiveVolume(context, point, flight.cosTheta, path, energy, stream)) {
        ++tally.totallyAbsorbed;
        return;
    }

    // Coincident radiation: the cascade of the chosen line adds what its electrons and photons
    // deposit in the detector to e0, and the coincident sum is histogrammed.
    const LibraryLine* cascadeLine = nullptr;
    if (context.coincidences) {
        startDecayStep(stream, DecayStep::cascade);
        const Emitter emitter{call.centreX, call.centreY, call.centreDepth, call.convexThickness};
        emitCoincidentRadiation(run.library, lineIndex, energy.e0, emitter,
                                context.coincidenceSetup, trackingRequest, run.photo, stream,
                                tally);
        cascadeLine = &line;
    }
    stream.hitWeight = stream.decayWeight * static_cast<double>(flight.coneWeight);
    startDecayStep(stream, DecayStep::response);
    recordDecay(run.detector, run.geometry, cascadeLine, &lineCounts, energy.e0, energy.deltaE,
                stream, tally);
}

}  // namespace

void decayLoop(const RunState& run, const ParticleCall& call, DecayStream& stream, Tally& tally)
{
    const LoopContext context = loopContext(run, call);
    // A negative count of decays (from the deck) simulates none.
    const int n = std::max(call.decays, 0);
    for (int k = 0; k < n; ++k) followDecay(context, stream, tally);
}

float lastDecayEntry(const SourceTables& source, int decaysDone, int decays)
{
    const long long last = static_cast<long long>(decaysDone) + decays - 1;
    if (decays <= 0 || last < 0 || last >= static_cast<long long>(source.randomthick.size()))
        return 0.0f;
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
        const double bins = std::ceil((static_cast<double>(params.alphaEnergy) + 1000.0) /
                                      static_cast<double>(run.options.depositBinWidth));
        if (!(bins <= static_cast<double>(maxSpectrumChannels))) {
            stopRun("ERROR: the histogram of deposits would need more than " +
                    std::to_string(maxSpectrumChannels) + " bins; choose a wider bin");
        }
        run.deposits.binWidth = run.options.depositBinWidth;
        run.deposits.weights.assign(static_cast<std::size_t>(bins), 0.0);
        run.deposits.squaredWeights.assign(static_cast<std::size_t>(bins), 0.0);
    }
    drawDecayDeviates(params.totalDecays, params.lognormalSizes, source, run.rng);
    // Weighted decays draw their places and sizes one by one, each from its own substream; a
    // source they cannot stand for stops the run here, before any decay.
    const bool weighted = run.options.commonRandomNumbers;
    if (weighted) weightedSource(run);
    if (isYes(params.lognormalSizes) && !weighted) {
        sampleParticleSizes(params.meanDiameter, params.gstd, params.totalDecays,
                            run.tally.energysp.size(), source,
                            run.options.writeFiles ? pathIn(run.folders.write, "lognorm.dat")
                                                   : std::filesystem::path(),
                            run.console);
    }

    run.switches = Switches{params.particleShape,  params.distributeDecays, params.lognormalSizes,
                            params.sphericalShell, params.expDepth,         params.convexSource,
                            params.coincidences,   params.backingPlate};

    if (isYes(params.distributeDecays) && !weighted) {
        const std::size_t rows =
            params.totalDecays > 0 ? static_cast<std::size_t>(params.totalDecays) : 0;
        try {
            source.coords.assign(rows, {0.0f, 0.0f, 0.0f});
        } catch (const std::bad_alloc&) {
            stopRun(errorText(122, "Allocation failed (coords)!"));
        }
        source.coordsCreated = true;
        position(params.sourceRadius, params.totalDecays, params.expFraction, params.expHalfDepth,
                 params.convexSideThickness, params.convexCentralThickness, run.materials.source,
                 run.switches, source, run.rng, run.console);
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
        return material.elementCount > 0 && !material.elements.empty() ? material.elements[0]
                                                                       : Element{};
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

int progressMarksAfter(const RunState& run, int decaysDone)
{
    // The decays still left after decay j are decaysLeft - j, for j = 1 .. decaysDone: from
    // decaysLeft - decaysDone up to decaysLeft - 1; the multiples of perMark among them.
    const long long perMark = progressMarkDecays(run);
    const auto multiplesUpTo = [perMark](long long n) { return n < 0 ? 0 : n / perMark + 1; };
    const long long high = static_cast<long long>(run.counters.decaysLeft) - 1;
    const long long low = static_cast<long long>(run.counters.decaysLeft) - decaysDone;
    if (high < low) return 0;
    return static_cast<int>(multiplesUpTo(high) - multiplesUpTo(low - 1));
}

void startProgressScale(const RunState& run)
{
    DecayProgress start;
    start.step = DecayProgress::Step::start;
    start.total = progressMarksAfter(run, std::max(run.counters.decaysLeft, 0));
    start.width = run.counters.decaysLeft / progressMarkDecays(run);
    writeProgress(run.console, start);
}

void runNextParticle(RunState& run, DecayStream& stream, Tally& tally)
{
    DecayCounters& counters = run.counters;
    ParticleCall call = particleAtRow(run, counters.decaysDone);
    if (sizeRuleApplies(run)) {
        const SizeRuleOutcome size =
            sizeRule(run.source.randomradius, run.geometry.cutoffRadius, counters.particleIndex,
                     counters.decaysDone, counters.decaysLeft);
        if (size.outOfParticles) {
            stopRun(errorText(
                125, "Too strict size constraints: increase diameter cutoff or decrease GSD"));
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
    const RandomStream seeded = run.rng;
    prepareDecays(run);
    DecayCounters& counters = run.counters;
    // The run as one stream: the main stream goes on from the source tables, lines go straight
    // to standard output and tracking.dat.
    DecayStream stream;
    stream.rng = run.rng;
    stream.console = run.console;
    stream.tracking.file = run.trackingFile;
    if (run.deposits.binWidth > 0.0f) stream.depositsInto = &run.deposits;

    if (run.options.commonRandomNumbers) {
        // Weighted decays, each on its own substream, as one chunk.
        writeLine(run.console, isYes(run.params.distributeDecays)
                                   ? "Entering loop over particles..."
                                   : "Entering loop over decays");
        counters.decaysDone = std::max(counters.decaysLeft, 0);
        followDecaysOnOwnStreams(run, 0, counters.decaysDone, seeded, stream, run.tally);
        run.deposits.weightSums = stream.weightSums;
    } else if (!isYes(run.params.distributeDecays)) {
        writeLine(run.console, "Entering loop over decays");
        counters.decaysThisCall = counters.decaysLeft;
        ParticleCall call = deckParticle(run);
        call.decays = counters.decaysLeft;
        call.convexThickness = lastDecayEntry(run.source, 0, call.decays);
        decayLoop(run, call, stream, run.tally);
        if (call.decays > 0) counters.decaysDone += call.decays;
    } else {
        writeLine(run.console, "Entering loop over particles...");
        // The progress scale: one mark per 10000 decays (per 100 when alphas are tracked in the
        // plate).
        const bool progress = drawsProgressScale(run);
        const int perMark = progressMarkDecays(run);
        DecayProgress mark;
        if (progress) {
            startProgressScale(run);
            mark.total = progressMarksAfter(run, std::max(counters.decaysLeft, 0));
        }
        while (counters.decaysLeft - counters.decaysDone > 0) {
            runNextParticle(run, stream, run.tally);
            if (progress && (counters.decaysLeft - counters.decaysDone) % perMark == 0) {
                ++mark.done;
                writeProgress(run.console, mark);
            }
        }
        if (progress) {
            mark.step = DecayProgress::Step::end;
            writeProgress(run.console, mark);
        }
        writeLine(run.console, "   ...Passed particle loop");
    }
    run.sums = stream.sums;
    run.rng = stream.rng;
    finishDeposits(run);
}

void finishDeposits(RunState& run)
{
    DepositHistogram& deposits = run.deposits;
    if (!(deposits.binWidth > 0.0f)) return;
    if (!run.options.commonRandomNumbers) {
        deposits.decays = static_cast<double>(std::max(run.counters.decaysDone, 0));
        return;
    }
    // The weights as drawn are in proportion to the decays' shares of the source; scaled so
    // that they add up to the source's decays, a hit weighs what a decay of the run without
    // weights would.
    const DecayWeightSums& sums = deposits.weightSums;
    const double scale = sums.drawn > 0.0 ? sums.decays / sums.drawn : 0.0;
    for (double& w : deposits.weights) w *= scale;
    for (double& w : deposits.squaredWeights) w *= scale * scale;
    deposits.decays = sums.decays;
}

void startDecayStep(DecayStream& stream, DecayStep step, std::size_t part)
{
    if (!stream.ownDecayStreams) return;
    static const std::array<Jump, std::size_t{1} << (decayStreamLog2 - decayStepLog2)> steps = [] {
        std::array<Jump, std::size_t{1} << (decayStreamLog2 - decayStepLog2)> jumps{};
        for (std::size_t k = 0; k < jumps.size(); ++k)
            jumps[k] = repeated(jumpOfPowerOfTwo(decayStepLog2), k);
        return jumps;
    }();
    static const Jump layer = jumpOfPowerOfTwo(layerStepLog2);
    constexpr std::size_t layerStarts = std::size_t{1} << (decayStepLog2 - layerStepLog2);
    // Layers beyond the room of the step go on from where the one before left the stream.
    if (part >= layerStarts) return;
    stream.rng = jumped(stream.decayStart, steps[static_cast<std::size_t>(step)]);
    if (part > 0) stream.rng = jumped(stream.rng, repeated(layer, part));
}

void followDecaysOnOwnStreams(const RunState& run, int first, int count, const RandomStream& seeded,
                              DecayStream& stream, Tally& tally)
{
    const WeightedSource model = weightedSource(run);
    ParticleCall call = deckParticle(run);
    call.decays = 1;
    call.convexThickness = lastDecayEntry(run.source, 0, run.counters.decaysLeft);
    const LoopContext context = loopContext(run, call);  // reads `call` as each decay places it
    const Jump perDecay = jumpOfPowerOfTwo(decayStreamLog2);
    stream.ownDecayStreams = true;
    stream.decayStart = jumped(substream(seeded, ownStreamsSubstream),
                               repeated(perDecay, static_cast<std::uint64_t>(first)));
    for (int i = first; i < first + count; ++i) {
        startDecayStep(stream, DecayStep::source);
        const DecayWeight weight = placeWeightedDecay(model, i, stream.rng, call);
        stream.weightSums.drawn += weight.drawn;
        stream.weightSums.decays += weight.decays;
        stream.decayWeight = weight.drawn;
        followDecay(context, stream, tally);
        stream.decayStart = jumped(stream.decayStart, perDecay);
    }
}
