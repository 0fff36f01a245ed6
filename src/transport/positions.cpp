// positions.cpp: the per-decay normal deviates and the table of decay positions in the source.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "common/console.h"
#include "common/random.h"
#include "common/stop.h"
#include "transport/source.h"

namespace {

// The table of positions: x, y (mm) and depth (um) per row.
using PositionTable = std::vector<std::array<float, 3>>;

template <typename T> void createArray(std::vector<T>& array, std::size_t size, const char* failure)
{
    try {
        array.assign(size, T{});
    } catch (const std::bad_alloc&) {
        stopRun(failure);
    }
}

/// One standard normal deviate by Box-Muller from u1 (radius) and u2 (angle).
float boxMullerCos(float u1, float u2)
{
    return std::sqrt(-2.0f * std::log(u1)) * std::cos(twoPi * u2);
}

void exponentialDepths(int n, float expFraction, float expHalfDepth, float thickness,
                       int& totalDecays, PositionTable& coords, PositionTable& temp,
                       const LineSink& console)
{
    writeWarning(console, freeLine(warningText(105, "Convex source ignored!")));
    const int surfaceStart = static_cast<int>(static_cast<float>(n) * expFraction);
    for (int i = 0; i < n; ++i) {
        coords[i][2] = i < surfaceStart ? -expHalfDepth * std::log(coords[i][2]) : 0.0f;
    }
    int penetrated = 0;
    for (int i = 0; i < n; ++i) {
        if (coords[i][2] > thickness) ++penetrated;
    }
    printFree(console, "**** Penetrated the source: ", penetrated, " particles");
    int ipos = 0;
    for (int i = 0; i < n; ++i) {
        if (coords[i][2] <= thickness) temp[ipos++] = coords[i];
    }
    totalDecays = n - penetrated;
    if (ipos != totalDecays) stopRun(errorText(123, "Error in sub position: ipos /= totalDecays"));
    std::copy(temp.begin(), temp.begin() + totalDecays, coords.begin());
}

void convexDepths(int n, float sourceRadius, float convexSideThickness,
                  float convexCentralThickness, float sigma, PositionTable& coords,
                  std::vector<float>& randomthick, RandomStream& rng, const LineSink& console)
{
    const float ceiling = std::max(convexCentralThickness, convexSideThickness) + 3.0f * sigma;
    printFree(console, "Note: 3 sigma cutoff in rejection (convex source):", ceiling);
    const float radiusSquared = sourceRadius * sourceRadius;
    // Rounding in r cos(phi), r sin(phi) can put a point drawn right at the rim a few ulps
    // outside it; only a clearly outside point means a fault.
    const float radiusLimit = sourceRadius * 1.00001f;
    int ipos = 0;
    long long trials = 0;
    float sum = 0.0f;
    while (ipos < n) {
        ++trials;
        const float u1 = uniform(rng);
        const float u2 = uniform(rng);
        const float u3 = uniform(rng);
        const float z = ceiling * u3;
        const float r = std::sqrt(u1) * sourceRadius;
        const float phi = twoPi * u2;
        const float x = r * std::cos(phi);
        const float y = r * std::sin(phi);
        const float rho = std::sqrt(x * x + y * y);
        if (rho > radiusLimit)
            stopRun(errorText(124, "Error in (x,y) in position (convex source)!"));
        const float meanThickness =
            convexCentralThickness +
            (convexSideThickness - convexCentralThickness) * (rho * rho) / radiusSquared;
        const float w1 = uniform(rng);
        const float w2 = uniform(rng);
        float local =
            meanThickness + sigma * std::sqrt(-2.0f * std::log(w2)) * std::sin(twoPi * w1);
        if (local > ceiling) local = ceiling;
        if (local < 0.0f) local = 0.0f;
        if (z <= local) {
            coords[ipos] = {x, y, z};
            randomthick[ipos] = local;
            ++ipos;
            sum += local;
        }
    }
    // With no decays both quotients are 0/0; the lines then show 0.
    const float meanThickness = n > 0 ? sum / static_cast<float>(n) : 0.0f;
    const float efficiency = n > 0 ? static_cast<float>(n) / static_cast<float>(trials) : 0.0f;
    printFree(console, "Check: mean source thickness (weighted!) = ", meanThickness);
    printFree(console, "Rejection method efficiency = ", efficiency);
}

}  // namespace

void drawDecayDeviates(int totalDecays, char lognormalSizes, SourceTables& arrays,
                       RandomStream& rng)
{
    if (totalDecays > 0) {
        createArray(arrays.randomthick, static_cast<std::size_t>(totalDecays),
                    "Allocation failed (randomthick)!");
        arrays.randomthickCreated = true;
    }
    // The first number after seeding is discarded: with the clock's small seeds (0 to 6042) it
    // follows the seed almost linearly (both components start as multiples of the seed).
    uniform(rng);
    std::array<float, 2> rnumbers{};
    if (isYes(lognormalSizes)) {
        if (totalDecays > 0) {
            createArray(arrays.randomradius, static_cast<std::size_t>(totalDecays),
                        "Allocation failed (randomradius)!");
            arrays.randomradiusCreated = true;
        }
        for (int i = 0; i < totalDecays; ++i) {
            rnumbers[0] = uniform(rng);
            rnumbers[1] = uniform(rng);
            const float phi = twoPi * rnumbers[1];
            const float g = std::sqrt(-2.0f * std::log(rnumbers[0]));
            arrays.randomthick[i] = g * std::cos(phi);
            arrays.randomradius[i] = g * std::sin(phi);
        }
    } else {
        for (int i = 0; i < totalDecays; ++i) {
            rnumbers[0] = uniform(rng);
            rnumbers[1] = uniform(rng);
            arrays.randomthick[i] = boxMullerCos(rnumbers[0], rnumbers[1]);
        }
    }
}

void position(float sourceRadius, int& totalDecays, float expFraction, float expHalfDepth,
              float convexSideThickness, float convexCentralThickness, const Material& source,
              const Switches& switches, SourceTables& arrays, RandomStream& rng,
              const LineSink& console)
{
    const int n = std::max(totalDecays, 0);
    PositionTable& coords = arrays.coords;
    if (coords.size() != static_cast<std::size_t>(n))
        stopRun("Array coord does not have correct dimensions!");
    for (int column = 0; column < 3; ++column) {
        for (int i = 0; i < n; ++i) coords[i][column] = uniform(rng);
    }
    // The point on the disc from its two numbers, row by row in place (each row's radius and
    // angle are its own; a copy of the table would only double a large run's memory).
    for (int i = 0; i < n; ++i) {
        const float radius = sourceRadius * std::sqrt(coords[i][0]);
        const float angle = twoPi * coords[i][1];
        coords[i][0] = radius * std::cos(angle);
        coords[i][1] = radius * std::sin(angle);
    }

    if (isYes(switches.expDepth)) {
        PositionTable temp;
        createArray(temp, static_cast<std::size_t>(n), "Allocation failed (temp)!");
        exponentialDepths(n, expFraction, expHalfDepth, source.thickness, totalDecays, coords, temp,
                          console);
    } else if (switches.convexSource == 'y') {
        if (arrays.randomthick.size() < static_cast<std::size_t>(n)) {
            stopRun("Array randomthick does not have correct dimensions!");
        }
        convexDepths(n, sourceRadius, convexSideThickness, convexCentralThickness,
                     source.thicknessFluctuation, coords, arrays.randomthick, rng, console);
    } else {
        for (int i = 0; i < n; ++i) coords[i][2] = source.thickness * coords[i][2];
    }
}

WeightedSource weightedSource(const RunState& run)
{
    const RunParameters& params = run.params;
    const Material& source = run.materials.source;
    WeightedSource model;
    model.distributed = isYes(params.distributeDecays);
    model.sourceRadius = params.sourceRadius;
    model.thickness = source.thickness;
    if (isYes(params.expDepth)) {
        model.depth = DepthModel::exponential;
        model.expFraction = params.expFraction;
        model.expHalfDepth = params.expHalfDepth;
        model.profileShare = -std::expm1(-source.thickness / params.expHalfDepth);
    } else if (params.convexSource == 'y') {
        model.depth = DepthModel::convex;
        model.convexCentralThickness = params.convexCentralThickness;
        model.convexSideThickness = params.convexSideThickness;
        model.thicknessSigma = source.thicknessFluctuation;
        model.convexCeiling = std::max(params.convexCentralThickness, params.convexSideThickness) +
                              3.0f * source.thicknessFluctuation;
    }
    model.lognormal = model.distributed && params.lognormalSizes == 'y';
    if (model.lognormal) {
        model.diameters =
            diameterDistribution(params.meanDiameter, params.gstd, params.cutoffRadius);
        if (!(model.diameters.belowCutoff > 0.0)) {
            stopRun(errorText(
                125, "Too strict size constraints: increase diameter cutoff or decrease GSD"));
        }
    }
    return model;
}

DecayWeight placeWeightedDecay(const WeightedSource& model, int index, RandomStream& rng,
                               ParticleCall& call)
{
    DecayWeight weight;
    if (!model.distributed) return weight;  // the deck's particle, as it is
    // Six numbers whatever the model: the point on the disc, the depth, the local thickness of
    // a convex source, and the particle's size.
    std::array<float, 6> u{};
    fillUniform(rng, u);
    const float r = model.sourceRadius * std::sqrt(u[0]);
    const float phi = twoPi * u[1];
    call.centreX = r * std::cos(phi);
    call.centreY = r * std::sin(phi);
    switch (model.depth) {
    case DepthModel::exponential: {
        // A share of the decays lies on the surface, the rest follows the profile. When both
        // are present, every other decay stands for each, weighted by its share, so that the
        // share moves the spectrum smoothly. The profile is cut at the source's bottom and
        // drawn directly: a decay that would lie below it is not lost but weighs less, by the
        // share of the profile inside the source.
        const bool shared = model.expFraction > 0.0f && model.expFraction < 1.0f;
        const bool profile = shared ? index % 2 == 1 : model.expFraction >= 1.0f;
        const double share = shared ? 2.0 * static_cast<double>(profile ? model.expFraction
                                                                        : 1.0f - model.expFraction)
                                    : 1.0;
        call.centreDepth =
            profile ? -model.expHalfDepth * std::log1p(-u[2] * model.profileShare) : 0.0f;
        weight.decays = profile ? share * static_cast<double>(model.profileShare) : share;
        weight.drawn = weight.decays;
        break;
    }
    case DepthModel::convex: {
        // The local thickness at the point, with its fluctuation and the 3 sigma ceiling; the
        // depth uniform below it. A column holds decays in proportion to its thickness.
        const float rho = std::sqrt(call.centreX * call.centreX + call.centreY * call.centreY);
        const float mean = model.convexCentralThickness +
                           (model.convexSideThickness - model.convexCentralThickness) *
                               (rho * rho) / (model.sourceRadius * model.sourceRadius);
        float local = mean + model.thicknessSigma * std::sqrt(-2.0f * std::log(u[4])) *
                                 std::sin(twoPi * u[3]);
        local = std::clamp(local, 0.0f, model.convexCeiling);
        call.centreDepth = local * u[2];
        call.convexThickness = local;
        weight.drawn = static_cast<double>(local);
        break;
    }
    case DepthModel::uniform:
        call.centreDepth = model.thickness * u[2];
        break;
    }
    if (model.lognormal) {
        // A particle's decays are in proportion to its volume.
        const float radius = 0.5f * cutDiameter(model.diameters, u[5]);
        call.particleRadius = call.semiAxisA = call.semiAxisB = call.semiAxisC = radius;
        const double size = static_cast<double>(radius);
        const double volume = size * size * size;
        weight.drawn *= volume;
    }
    return weight;
}
