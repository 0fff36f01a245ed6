// positions.cpp: the per-decay normal deviates and the table of decay positions in the source.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "common/fields.h"
#include "common/random.h"
#include "common/stop.h"
#include "transport/source.h"

namespace {

// The table of positions: x, y (mm) and depth (um) per row.
using PositionTable = std::vector<std::array<float, 3>>;

template <typename T>
void createArray(std::vector<T>& array, std::size_t size, const char* failure)
{
    try {
        array.assign(size, T{});
    } catch (const std::bad_alloc&) {
        stopRun(failure);
    }
}

/// One standard normal deviate by Box-Muller from u1 (radius) and u2 (angle).
float boxMullerCos(float u1, float u2) { return std::sqrt(-2.0f * std::log(u1)) * std::cos(twoPi * u2); }

void exponentialDepths(int n, float expFraction, float expHalfDepth, float thickness, int& totalDecays,
                       PositionTable& coords, PositionTable& temp)
{
    printFree(warningText(105, "Convex source ignored!"));
    const int surfaceStart = static_cast<int>(static_cast<float>(n) * expFraction);
    for (int i = 0; i < n; ++i) {
        coords[i][2] = i < surfaceStart ? -expHalfDepth * std::log(coords[i][2]) : 0.0f;
    }
    int penetrated = 0;
    for (int i = 0; i < n; ++i) {
        if (coords[i][2] > thickness) ++penetrated;
    }
    printFree("**** Penetrated the source: ", penetrated, " particles");
    int ipos = 0;
    for (int i = 0; i < n; ++i) {
        if (coords[i][2] <= thickness) temp[ipos++] = coords[i];
    }
    totalDecays = n - penetrated;
    if (ipos != totalDecays) stopRun(errorText(123, "Error in sub position: ipos /= totalDecays"));
    std::copy(temp.begin(), temp.begin() + totalDecays, coords.begin());
}

void convexDepths(int n, float sourceRadius, float convexSideThickness, float convexCentralThickness,
                  float sigma, PositionTable& coords, std::vector<float>& randomthick, RandomStream& rng)
{
    const float ceiling = std::max(convexCentralThickness, convexSideThickness) + 3.0f * sigma;
    printFree("Note: 3 sigma cutoff in rejection (convex source):", ceiling);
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
        if (rho > radiusLimit) stopRun(errorText(124, "Error in (x,y) in position (convex source)!"));
        const float meanThickness =
            convexCentralThickness + (convexSideThickness - convexCentralThickness) * (rho * rho) / radiusSquared;
        const float w1 = uniform(rng);
        const float w2 = uniform(rng);
        float local = meanThickness + sigma * std::sqrt(-2.0f * std::log(w2)) * std::sin(twoPi * w1);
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
    printFree("Check: mean source thickness (weighted!) = ", meanThickness);
    printFree("Rejection method efficiency = ", efficiency);
}

}  // namespace

void drawDecayDeviates(int totalDecays, char lognormalSizes, SourceTables& arrays, RandomStream& rng)
{
    if (totalDecays > 0) {
        createArray(arrays.randomthick, static_cast<std::size_t>(totalDecays), "Allocation failed (randomthick)!");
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
              const Switches& switches, SourceTables& arrays, RandomStream& rng)
{
    const int n = std::max(totalDecays, 0);
    PositionTable& coords = arrays.coords;
    if (coords.size() != static_cast<std::size_t>(n)) stopRun("Array coord does not have correct dimensions!");
    PositionTable temp;
    createArray(temp, static_cast<std::size_t>(n), "Allocation failed (temp)!");

    for (int column = 0; column < 3; ++column) {
        for (int i = 0; i < n; ++i) coords[i][column] = uniform(rng);
    }
    for (int i = 0; i < n; ++i) {
        coords[i][0] = sourceRadius * std::sqrt(coords[i][0]);
        coords[i][1] = twoPi * coords[i][1];
    }
    std::copy(coords.begin(), coords.end(), temp.begin());
    for (int i = 0; i < n; ++i) {
        coords[i][0] = temp[i][0] * std::cos(temp[i][1]);
        coords[i][1] = temp[i][0] * std::sin(temp[i][1]);
    }

    if (isYes(switches.expDepth)) {
        exponentialDepths(n, expFraction, expHalfDepth, source.thickness, totalDecays, coords, temp);
    } else if (switches.convexSource == 'y') {
        if (arrays.randomthick.size() < static_cast<std::size_t>(n)) {
            stopRun("Array randomthick does not have correct dimensions!");
        }
        convexDepths(n, sourceRadius, convexSideThickness, convexCentralThickness, source.thicknessFluctuation,
                     coords, arrays.randomthick, rng);
    } else {
        for (int i = 0; i < n; ++i) coords[i][2] = source.thickness * coords[i][2];
    }
}
