// Range tables: exit energies against a converged stepped crossing, the absorption decision, closed
// forms of the empirical stopping form, monotony in float arithmetic, and which slabs get a table.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

#include "transport/range_tables.h"
#include "transport/stopping.h"
#include "transport/transport.h"

#include "support/materials.h"
#include "support/stops.h"

namespace {

/// A material read and completed by prepareMaterials from the shipped stopping.dat.
Material prepared(float density, std::vector<Element> elements)
{
    DeckMaterials materials;
    Material m;
    m.density = density;
    m.thickness = 1.0f;
    m.elementCount = static_cast<int>(elements.size());
    m.elements = std::move(elements);
    materials.layers.push_back(m);
    DetectorParameters detector;
    detector.detZ = 14;
    detector.detA = 28;
    prepareMaterials(materials, detector, shippedStoppingFile, noLines);
    return materials.layers[0];
}

/// One element of the empirical form (code -1): S = 1000 / (0.001 p1 E + p2) keV/um times p10.
std::array<float, 12> empirical(float p1, float p2, float multiplier)
{
    std::array<float, 12> p{};
    p[0] = p1;
    p[1] = p2;
    p[9] = multiplier;
    return p;
}

float exitEnergy(const RangeTable& table, float path, float entry)
{
    float deltaE = 0.0f;
    EXPECT_TRUE(crossByRange(table, path, entry, deltaE)) << "path " << path << " entry " << entry;
    return entry - deltaE;
}

/// Energies (keV) after each of `paths` (ascending, um) of `material` entered at `entry` keV,
/// crossed as the program crosses a slab (whole steps of `step`, then one step of the remainder,
/// with compoundAtten) but with the energy carried in double precision and on below the cut-off, so
/// that the energy is a continuous function of the path. Below 2 keV the walk ends.
std::vector<double> steppedExits(const Material& material, double entry,
                                 const std::vector<double>& paths, double step)
{
    std::vector<double> exits;
    double e = entry;
    long long taken = 0;
    for (const double path : paths) {
        const auto whole = static_cast<long long>(path / step);
        while (taken < whole && e > 2.0) {
            e -= compoundAtten(material, static_cast<float>(step), static_cast<float>(e));
            ++taken;
        }
        const double rest = path - static_cast<double>(whole) * step;
        if (e <= 2.0 || rest <= 0.0) {
            exits.push_back(e);
        } else {
            exits.push_back(
                e - compoundAtten(material, static_cast<float>(rest), static_cast<float>(e)));
        }
    }
    return exits;
}

/// The converged reference: crossings in steps of h and 2h combined by Richardson's rule, which
/// removes the first-order bias of the steps, about h/2 times the change of the stopping power
/// between entry and exit. (That bias is why steps of 0.001 um alone do not converge to
/// 0.05 keV: in gold, from 1 MeV over 99 % of the range, they end 0.11 keV below the limit.)
std::vector<double> convergedExits(const Material& material, double entry,
                                   const std::vector<double>& paths, double h)
{
    const std::vector<double> fine = steppedExits(material, entry, paths, h);
    const std::vector<double> coarse = steppedExits(material, entry, paths, 2.0 * h);
    std::vector<double> exits;
    for (std::size_t i = 0; i < paths.size(); ++i) exits.push_back(2.0 * fine[i] - coarse[i]);
    return exits;
}

struct MaterialCase {
    const char* name;
    float density;
    std::vector<Element> elements;
};

TEST(RangeTables, ExitEnergiesAgreeWithTheConvergedSteppedCrossingWithin50eV)
{
    const std::vector<MaterialCase> cases = {
        {"Si", 2.33f, {element(14, 28, 1.0f)}},
        {"Au", 19.32f, {element(79, 197, 1.0f)}},
        {"Mylar", 1.39f, {element(6, 12, 10.0f), element(1, 1, 8.0f), element(8, 16, 4.0f)}},
        {"air", 0.0012f, {element(7, 14, 0.78f), element(8, 16, 0.21f), element(18, 40, 0.01f)}},
        {"SiO2 particle", 2.2f, {element(14, 28, 1.0f), element(8, 16, 2.0f)}},
    };
    const std::vector<double> shares = {0.01, 0.1, 0.3, 0.6, 0.9, 0.99};
    double worst = 0.0;
    for (const MaterialCase& c : cases) {
        const Material material = prepared(c.density, c.elements);
        const RangeTable table = materialRangeTable(material, 18000.0f, c.name);
        ASSERT_EQ(table.kind, RangeTableKind::tabulated);
        // Steps of 2^-10 um (about 0.001 um, exact in float); in a gas the step is read in mm.
        const double h = c.density < 0.01f ? 1.0 : 0.0009765625;
        for (const float entry : {1000.0f, 3000.0f, 5000.0f, 7000.0f, 9000.0f}) {
            const double range = csdaRange(table, entry);
            std::vector<double> paths = {0.005};
            for (const double share : shares) paths.push_back(share * range);
            const std::vector<double> reference = convergedExits(material, entry, paths, h);
            for (std::size_t i = 0; i < paths.size(); ++i) {
                const float exit = exitEnergy(table, static_cast<float>(paths[i]), entry);
                EXPECT_NEAR(exit, reference[i], 0.05)
                    << c.name << ", " << entry << " keV, path " << paths[i] << " um of " << range;
                worst = std::max(worst, std::fabs(exit - reference[i]));
            }

            // The alpha stops in the slab exactly when the reference's energy falls to the cut-off,
            // except where that energy is within 0.05 keV of it.
            std::vector<double> around;
            for (const double share : {0.999, 0.9999, 0.99999, 1.00001, 1.0001, 1.001})
                around.push_back(share * range);
            const std::vector<double> ends = convergedExits(material, entry, around, h);
            int stopped = 0;
            for (std::size_t i = 0; i < around.size(); ++i) {
                float deltaE = 0.0f;
                const bool crossed =
                    crossByRange(table, static_cast<float>(around[i]), entry, deltaE);
                stopped += crossed ? 0 : 1;
                if (std::fabs(ends[i] - cutoffEnergy) <= 0.05) continue;
                EXPECT_EQ(crossed, ends[i] > cutoffEnergy)
                    << c.name << ", " << entry << " keV, path " << around[i]
                    << " um: reference ends at " << ends[i];
            }
            EXPECT_GE(stopped, 2) << c.name << " " << entry;  // the paths reach beyond the range
        }
    }
    RecordProperty("largestDifferenceKeV", std::to_string(worst));
}

TEST(RangeTables, EmpiricalFormGivesItsClosedFormRange)
{
    // S = 1000 / (0.001 E + 100) keV/um, so R(E) = (0.0005 (E^2 - 10^2) + 100 (E - 10)) / 1000 um,
    // and the dead layer's multiplier p10 = 0.5 halves S: exactly twice the range.
    const RangeTable table =
        elementRangeTable(-1, 0, empirical(1.0f, 100.0f, 1.0f), 10000.0f, "empirical");
    const RangeTable half =
        elementRangeTable(-1, 0, empirical(1.0f, 100.0f, 0.5f), 10000.0f, "empirical");
    const auto range = [](double e) {
        return (0.0005 * (e * e - 100.0) + 100.0 * (e - 10.0)) / 1000.0;
    };
    for (const float e : {10.5f, 37.0f, 1000.0f, 5486.0f, 9999.0f}) {
        EXPECT_NEAR(csdaRange(table, e), range(e), 2e-6 * range(e)) << e;
    }
    ASSERT_EQ(half.range.size(), table.range.size());
    for (std::size_t k = 0; k < table.range.size(); ++k)
        EXPECT_EQ(half.range[k], 2.0f * table.range[k]) << k;

    // Exit energy: the root X of 0.0005 X^2 + 100 X = 0.0005 E^2 + 100 E - 1000 L.
    const std::vector<std::pair<float, float>> crossings = {
        {5486.0f, 0.3f}, {5486.0f, 100.0f}, {9000.0f, 400.0f}, {100.0f, 0.8f}};
    for (const auto& [entry, path] : crossings) {
        const double c = 0.0005 * entry * entry + 100.0 * entry - 1000.0 * path;
        const double exit = (-100.0 + std::sqrt(100.0 * 100.0 + 4 * 0.0005 * c)) / (2 * 0.0005);
        EXPECT_NEAR(exitEnergy(table, path, entry), exit, 0.002) << entry << " " << path;
    }
}

TEST(RangeTables, TwoSlabsInARowLoseWhatTheirSumLoses)
{
    // The range is additive where steps are not: 5 um of silicon at once or as 1.7 + 3.3 um.
    const Material si = prepared(2.33f, {element(14, 28, 1.0f)});
    const RangeTable table = materialRangeTable(si, 11000.0f, "Si");
    float once = 0.0f;
    ASSERT_TRUE(crossByRange(table, 5.0f, 5486.0f, once));
    float twice = 0.0f;
    ASSERT_TRUE(crossByRange(table, 1.7f, 5486.0f, twice));
    ASSERT_TRUE(crossByRange(table, 3.3f, 5486.0f, twice));
    EXPECT_GT(once, 600.0f);
    EXPECT_NEAR(twice, once, 0.002);
}

TEST(RangeTables, InterpolationIsMonotoneInFloatArithmeticAndNeverGivesEnergy)
{
    const Material si = prepared(2.33f, {element(14, 28, 1.0f)});
    const RangeTable table = materialRangeTable(si, 11000.0f, "Si");
    const float top = rangeTableTop(table);
    ASSERT_GE(top, 11000.0f);

    // Every float from the cut-off to the top of the table.
    float previous = 0.0f;
    long long checked = 0;
    for (float e = std::nextafter(cutoffEnergy, 2 * cutoffEnergy); e <= top;
         e = std::nextafter(e, 2 * top)) {
        const float r = csdaRange(table, e);
        ASSERT_GE(r, previous) << "range falls at " << e << " keV";
        previous = r;
        ++checked;
    }
    EXPECT_GT(checked, 80000000);
    EXPECT_EQ(csdaRange(table, cutoffEnergy), 0.0f);

    // The inverse over 20001 consecutive floats around every 37th node's range, across the node.
    for (std::size_t k = 1; k + 1 < table.range.size(); k += 37) {
        float r = table.range[k];
        for (int i = 0; i < 10000; ++i) r = std::nextafter(r, 0.0f);
        float last = energyAtRange(table, r);
        for (int i = 0; i < 20000; ++i) {
            r = std::nextafter(r, 2 * table.range.back());
            const float e = energyAtRange(table, r);
            ASSERT_GE(e, last) << "node " << k << ", range " << r;
            last = e;
        }
    }
    EXPECT_EQ(energyAtRange(table, 0.0f), cutoffEnergy);
    EXPECT_EQ(energyAtRange(table, table.range.back()), top);

    // Crossing: never more energy out than in, however short the path; less with a longer path
    // or a lower entry energy.
    for (float entry = 10.001f; entry <= top; entry *= 1.0137f) {
        float lastExit = entry;
        for (const float path : {0.0f, 1e-30f, 1e-9f, 1e-7f, 1e-5f, 1e-3f, 0.1f, 1.0f, 10.0f}) {
            float deltaE = 0.0f;
            if (!crossByRange(table, path, entry, deltaE)) break;
            EXPECT_GE(deltaE, 0.0f) << entry << " " << path;
            EXPECT_LE(entry - deltaE, lastExit) << entry << " " << path;
            lastExit = entry - deltaE;
        }
    }
    float lastExit = 0.0f;
    for (float entry = 1000.0f; entry <= top; entry = std::nextafter(entry, top) + 0.37f) {
        const float exit = exitEnergy(table, 2.0f, entry);
        ASSERT_GE(exit, lastExit) << entry;
        lastExit = exit;
    }
}

TEST(RangeTables, CrossingsAtTheEdges)
{
    const Material si = prepared(2.33f, {element(14, 28, 1.0f)});
    const RangeTable table = materialRangeTable(si, 11000.0f, "Si");
    float deltaE = 3.0f;
    // Nothing to cross: no loss, whatever the energy.
    EXPECT_TRUE(crossByRange(table, 0.0f, 12.0f, deltaE));
    EXPECT_TRUE(crossByRange(table, -1.0f, 5000.0f, deltaE));
    EXPECT_TRUE(crossByRange(table, std::numeric_limits<float>::quiet_NaN(), 5000.0f, deltaE));
    EXPECT_EQ(deltaE, 3.0f);
    // At or below the cut-off on entry, any path stops the alpha; so does a path of its range.
    EXPECT_FALSE(crossByRange(table, 1e-6f, 13.0f, deltaE));
    EXPECT_FALSE(crossByRange(table, 1.0f, std::numeric_limits<float>::quiet_NaN(), deltaE));
    EXPECT_FALSE(crossByRange(table, csdaRange(table, 5000.0f), 5003.0f, deltaE));
    EXPECT_EQ(deltaE, 3.0f);
    EXPECT_TRUE(crossByRange(table, 0.999f * csdaRange(table, 5000.0f), 5003.0f, deltaE));
    EXPECT_GT(5003.0f - deltaE, cutoffEnergy);
    EXPECT_LT(5003.0f - deltaE, 200.0f);

    EXPECT_TRUE(coversEnergy(table, rangeTableTop(table)));
    EXPECT_FALSE(coversEnergy(table, std::nextafter(rangeTableTop(table), 1e9f)));
    EXPECT_FALSE(coversEnergy(RangeTable{}, 5000.0f));
}

TEST(RangeTables, MaterialsThatStopNothingCostNothing)
{
    // No elements, or only codes without a stopping formula (0 and 1000).
    Material empty;
    empty.density = 1.0f;
    for (const Material& m :
         {empty, prepared(1.0f, {element(0, 12, 1.0f), element(1000, 12, 1.0f)})}) {
        const RangeTable table = materialRangeTable(m, 11000.0f, "nothing");
        EXPECT_EQ(table.kind, RangeTableKind::lossless);
        EXPECT_TRUE(table.range.empty());
        EXPECT_TRUE(coversEnergy(table, 1e30f));
        float deltaE = 0.0f;
        EXPECT_TRUE(crossByRange(table, 1e6f, 5000.0f, deltaE));
        EXPECT_EQ(deltaE, 0.0f);
        EXPECT_FALSE(crossByRange(table, 1.0f, 9.0f, deltaE));
    }
}

TEST(RangeTables, GridReachesTheAskedTopAndNoFurther)
{
    const Material si = prepared(2.33f, {element(14, 28, 1.0f)});
    for (const float top : {11000.0f, 10240.0f, 20.0f, 5.0f}) {
        const RangeTable table = materialRangeTable(si, top, "Si");
        const float reached = rangeTableTop(table);
        EXPECT_GE(reached, std::max(top, 10.0f + 1.0f / 1024.0f)) << top;
        EXPECT_LT(rangeNodeEnergy(table.range.size() - 2), std::max(top, 10.01f)) << top;
    }
    // 1024 nodes per octave: 10240 keV is node 10 * 1024, exactly.
    EXPECT_EQ(rangeNodeEnergy(10 * 1024), 10240.0f);
    EXPECT_EQ(rangeNodeEnergy(1), 10.0f + 8.0f / 1024.0f);  // 10 keV lies in the octave from 8 keV
    EXPECT_EQ(materialRangeTable(si, 10240.0f, "Si").range.size(), 10241u);
    // However high the lines, at most 16 octaves.
    EXPECT_EQ(materialRangeTable(si, 1e30f, "Si").range.size(), 16u * 1024u + 1u);
}

TEST(RangeTablesStops, StoppingThatIsNotPositiveStopsWithTheMaterialAndTheEnergy)
{
    // The empirical form turns negative above 5001 keV: 1000 / (0.001 * -1 * E + 5.001); the
    // grid's first energy beyond is 5002 keV (the nodes and midpoints are 2 keV apart there).
    Material layer;
    layer.density = 1.0f;
    layer.elementCount = 1;
    layer.elements.push_back(element(-1, 0, 1.0f));
    layer.elements[0].parameters = empirical(-1.0f, 5.001f, 1.0f);
    EXPECT_THAT(stopText([&] { materialRangeTable(layer, 11000.0f, "absorbing layer 2"); }),
                testing::ContainsRegex("ERROR: no range table for the absorbing layer 2: its "
                                       "stopping power is -99[0-9]{4} keV/um at "
                                       "5002\\.000 keV \\(it must be positive; run without "
                                       "--range-tables to integrate in steps\\)"));
}

TEST(RangeTables, TheRunGetsATableForEverySlabItCrosses)
{
    RunState run;
    run.params.alphaEnergy = 5000.0f;
    LibraryLine line;
    line.lineType = 'a';
    line.lineEnergy = 5500.0f;
    run.library.lines.push_back(line);
    run.params.particleRadius = 0.0f;
    run.params.convexSource = 'n';
    run.params.expDepth = 'n';
    run.materials.particle = prepared(2.33f, {element(14, 28, 1.0f)});
    run.materials.source = prepared(2.33f, {element(14, 28, 1.0f)});
    run.materials.source.thickness = 0.0f;
    run.materials.layers = {prepared(2.33f, {element(14, 28, 1.0f)}),
                            prepared(0.0012f, {element(7, 14, 1.0f)})};
    run.materials.layers[0].thickness = 0.0f;
    run.detector.detZ = 14;
    run.detector.detA = 28;
    run.detector.detectorElementParameters =
        prepared(2.33f, {element(14, 28, 1.0f)}).elements[0].parameters;
    run.detector.detectorElementParameters[9] = 1.0f;
    run.detector.detectorElementParameters[11] = 0.1f;

    buildRangeTables(run);
    const RangeTables& t = run.rangeTables;
    EXPECT_TRUE(t.built);
    // A point particle and a thin source are not crossed, nor is a layer of thickness 0.
    EXPECT_EQ(t.particle.kind, RangeTableKind::none);
    EXPECT_EQ(t.source.kind, RangeTableKind::none);
    ASSERT_EQ(t.layers.size(), 2u);
    EXPECT_EQ(t.layers[0].kind, RangeTableKind::none);
    EXPECT_EQ(t.layers[1].kind, RangeTableKind::tabulated);
    EXPECT_EQ(t.deadLayer.kind, RangeTableKind::tabulated);
    // Up to twice the highest alpha line.
    EXPECT_GE(rangeTableTop(t.deadLayer), 11000.0f);
    EXPECT_LT(rangeTableTop(t.deadLayer), 11000.0f * (1.0f + 1.0f / 1024.0f));
    // The dead layer's table is the element's own (with atten): silicon as a material gives the
    // same.
    EXPECT_EQ(t.deadLayer.range, materialRangeTable(run.materials.particle, 11000.0f, "Si").range);

    run.params.particleRadius = 1.0f;
    run.params.expDepth = 'y';
    buildRangeTables(run);
    EXPECT_EQ(run.rangeTables.particle.kind, RangeTableKind::tabulated);
    EXPECT_EQ(run.rangeTables.source.kind, RangeTableKind::tabulated);
    run.params.particleRadius = 0.0f;
    run.params.distributeDecays = 'y';
    run.params.lognormalSizes = 'y';
    buildRangeTables(run);
    EXPECT_EQ(run.rangeTables.particle.kind, RangeTableKind::tabulated);
}

}  // namespace
