// range_tables.cpp: the CSDA range tables of the run's materials and the slab crossing from them.
//
// A table is built in double precision from the stopping power of the model itself (atten or
// compoundAtten over a step of 1 um, that is S in keV/um): Simpson's rule on every interval of
// the grid, whose intervals are 1/1024 to 1/2048 of their energy wide, so that the rule's error
// (of order (h/E)^4) lies far below the float rounding of the stored ranges. Between the nodes
// the range is interpolated linearly; on this grid that costs at most about 0.002 keV of exit
// energy at 9 MeV, and it keeps the interpolation monotone in float arithmetic as well, forwards
// and backwards: the place inside an interval is exact (the interval width is a power of two and
// the energy's distance from the node is exact), and every later operation is a rounding of a
// monotone function.
#include "transport/range_tables.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "common/stop.h"
#include "transport/stopping.h"
#include "transport/transport.h"

namespace {

constexpr std::uint32_t gridStart = std::bit_cast<std::uint32_t>(cutoffEnergy);
static_assert((gridStart & ((1u << rangeGridShift) - 1u)) == 0,
              "the cut-off energy must be a node of the grid");

/// Energy of the grid point `i` of the half grid (nodes at even i, interval midpoints at odd i).
float halfGridEnergy(std::size_t i)
{
    return std::bit_cast<float>(gridStart +
                                (static_cast<std::uint32_t>(i) << (rangeGridShift - 1)));
}

/// Intervals from the cut-off to the first node at or above `topEnergy` (at least one, at most
/// rangeTableMaxOctaves octaves).
std::size_t intervalsUpTo(float topEnergy)
{
    const std::size_t most = (std::size_t{1} << (23 - rangeGridShift)) * rangeTableMaxOctaves;
    if (!(topEnergy > cutoffEnergy)) return 1;
    const std::uint32_t offset = std::bit_cast<std::uint32_t>(topEnergy) - gridStart;
    const std::size_t width = std::size_t{1}
                              << rangeGridShift;  // of an interval, in units of the last bit
    const std::size_t intervals = (static_cast<std::size_t>(offset) + width - 1) >> rangeGridShift;
    return std::clamp<std::size_t>(intervals, 1, most);
}

[[noreturn]] void refuseStopping(const std::string& name, float energy, float stopping)
{
    char values[96];
    std::snprintf(values, sizeof values, "%.6g keV/um at %.3f keV", static_cast<double>(stopping),
                  static_cast<double>(energy));
    stopRun("ERROR: no range table for the " + name + ": its stopping power is " + values +
            " (it must be positive; run without --range-tables to integrate in steps)");
}

/// The table of a stopping power `stopping`(E) in keV/um.
template <typename Stopping>
RangeTable tabulate(const Stopping& stopping, float topEnergy, const std::string& name)
{
    const std::size_t intervals = intervalsUpTo(topEnergy);
    const std::size_t points = 2 * intervals + 1;
    std::vector<double> inverse(points);  // 1/S (um/keV) at the nodes and the midpoints
    bool positive = false;
    bool zero = false;
    float zeroAt = 0.0f;
    for (std::size_t i = 0; i < points; ++i) {
        const float energy = halfGridEnergy(i);
        const float s = stopping(energy);
        if (!std::isfinite(s) || s < 0.0f) refuseStopping(name, energy, s);
        if (s == 0.0f) {
            if (!zero) zeroAt = energy;
            zero = true;
        } else {
            positive = true;
            inverse[i] = 1.0 / static_cast<double>(s);
        }
    }
    RangeTable table;
    if (!positive) {
        table.kind = RangeTableKind::lossless;
        return table;
    }
    // Stopping in part of the energies only would leave the range infinite in between.
    if (zero) refuseStopping(name, zeroAt, 0.0f);

    table.kind = RangeTableKind::tabulated;
    table.range.resize(intervals + 1);
    double range = 0.0;
    table.range[0] = 0.0f;
    for (std::size_t k = 0; k < intervals; ++k) {
        const double width =
            static_cast<double>(rangeNodeEnergy(k + 1)) - static_cast<double>(rangeNodeEnergy(k));
        range += width / 6.0 * (inverse[2 * k] + 4.0 * inverse[2 * k + 1] + inverse[2 * k + 2]);
        table.range[k + 1] = static_cast<float>(range);
    }
    return table;
}

/// Interval of the grid that holds `energy` (above the cut-off, at most the table's top).
std::size_t intervalOf(const RangeTable& table, float energy)
{
    const std::size_t k = (std::bit_cast<std::uint32_t>(energy) - gridStart) >> rangeGridShift;
    return std::min(k, table.range.size() - 2);
}

/// Range inside interval `k` at `energy`.
float rangeInInterval(const RangeTable& table, std::size_t k, float energy)
{
    const float low = rangeNodeEnergy(k);
    // Both exact: the energy lies within a factor of 2 of the node, the width is a power of 2.
    const float place = (energy - low) / (rangeNodeEnergy(k + 1) - low);
    return table.range[k] + place * (table.range[k + 1] - table.range[k]);
}

/// The energy of range `range` in interval `k`, where range[k] <= range < range[k + 1].
float energyInInterval(const RangeTable& table, std::size_t k, float range)
{
    const float low = rangeNodeEnergy(k);
    const float place = (range - table.range[k]) / (table.range[k + 1] - table.range[k]);
    return low + place * (rangeNodeEnergy(k + 1) - low);
}

/// Largest node j <= `from` whose range is at most `range` (range[0] = 0 < range). A slab
/// takes the alpha down a few intervals at a time as a rule, so the search gallops down from
/// the interval of the entry energy before it halves.
std::size_t nodeBelow(const RangeTable& table, std::size_t from, float range)
{
    const std::vector<float>& r = table.range;
    if (r[from] <= range) return from;
    std::size_t above = from;  // r[above] > range
    std::size_t stride = 1;
    std::size_t below = 0;
    for (;;) {
        const std::size_t probe = above > stride ? above - stride : 0;
        if (r[probe] <= range || probe == 0) {
            below = probe;
            break;
        }
        above = probe;
        stride *= 2;
    }
    // r[below] <= range < r[above]
    const auto first = r.begin() + static_cast<std::ptrdiff_t>(below);
    const auto last = r.begin() + static_cast<std::ptrdiff_t>(above);
    return static_cast<std::size_t>(std::upper_bound(first, last, range) - r.begin()) - 1;
}

}  // namespace

float rangeNodeEnergy(std::size_t k) { return halfGridEnergy(2 * k); }

RangeTable materialRangeTable(const Material& material, float topEnergy, const std::string& name)
{
    return tabulate([&material](float energy) { return compoundAtten(material, 1.0f, energy); },
                    topEnergy, name);
}

RangeTable elementRangeTable(int z, int a, const std::array<float, 12>& parameters, float topEnergy,
                             const std::string& name)
{
    return tabulate([&](float energy) { return atten(z, a, parameters, 1.0f, energy); }, topEnergy,
                    name);
}

void buildRangeTables(RunState& run)
{
    const RunParameters& params = run.params;
    const DeckMaterials& materials = run.materials;
    float highest = params.alphaEnergy;
    for (const LibraryLine& line : run.library.lines) {
        if (line.lineType == 'a') highest = std::max(highest, line.lineEnergy);
    }
    const float top = 2.0f * highest;

    RangeTables& tables = run.rangeTables;
    tables = RangeTables{};
    // The slabs the decay loop crosses; a material without a table would be crossed in steps.
    const bool particlePath = params.particleRadius > 0.0f ||
                              (params.distributeDecays == 'y' && params.lognormalSizes == 'y');
    if (particlePath)
        tables.particle = materialRangeTable(materials.particle, top, "particle material");
    const bool sourcePath = params.convexSource == 'y' || materials.source.thickness > 0.00001f ||
                            params.expDepth == 'y';
    if (sourcePath) tables.source = materialRangeTable(materials.source, top, "source material");
    tables.layers.resize(materials.layers.size());
    for (std::size_t i = 0; i < materials.layers.size(); ++i) {
        if (materials.layers[i].thickness > 0.0f) {
            tables.layers[i] = materialRangeTable(materials.layers[i], top,
                                                  "absorbing layer " + std::to_string(i + 1));
        }
    }
    const DetectorParameters& detector = run.detector;
    if (detector.detectorElementParameters[11] > 0.0f) {
        tables.deadLayer =
            elementRangeTable(detector.detZ, detector.detA, detector.detectorElementParameters, top,
                              "detector dead layer");
    }
    tables.built = true;
}

float rangeTableTop(const RangeTable& table)
{
    switch (table.kind) {
    case RangeTableKind::lossless:
        return std::numeric_limits<float>::infinity();
    case RangeTableKind::tabulated:
        return rangeNodeEnergy(table.range.size() - 1);
    case RangeTableKind::none:
        break;
    }
    return 0.0f;
}

bool coversEnergy(const RangeTable& table, float energy)
{
    if (table.kind == RangeTableKind::lossless) return true;
    return table.kind == RangeTableKind::tabulated && energy <= rangeTableTop(table);
}

float csdaRange(const RangeTable& table, float energy)
{
    if (table.kind == RangeTableKind::lossless) {
        return energy > cutoffEnergy ? std::numeric_limits<float>::infinity() : 0.0f;
    }
    if (!(energy > cutoffEnergy)) return 0.0f;
    return rangeInInterval(table, intervalOf(table, energy), energy);
}

float energyAtRange(const RangeTable& table, float range)
{
    if (!(range > 0.0f)) return cutoffEnergy;
    const std::size_t last = table.range.size() - 1;
    if (range >= table.range[last]) return rangeNodeEnergy(last);
    return energyInInterval(table, nodeBelow(table, last - 1, range), range);
}

bool crossByRange(const RangeTable& table, float path, float e0, float& deltaE)
{
    if (!(path > 0.0f)) return true;
    const float energy = e0 - deltaE;
    if (!(energy > cutoffEnergy)) return false;
    if (table.kind == RangeTableKind::lossless) return true;
    const std::size_t k = intervalOf(table, energy);
    const float range = rangeInInterval(table, k, energy);
    if (range <= path) return false;  // the alpha reaches the cut-off inside the slab
    const float left = range - path;
    // The exit lies at or below the entry interval: range[k + 1] >= range > left.
    const float exit = energyInInterval(table, nodeBelow(table, k, left), left);
    if (exit < energy) deltaE = deltaE + (energy - exit);
    return true;
}
