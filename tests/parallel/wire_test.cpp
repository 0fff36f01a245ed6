// The records of a parallel job as bytes: what a rank other than 0 receives is enough to make
// the run's range tables again, bit for bit.
#include <gtest/gtest.h>

#include <filesystem>

#include "parallel/wire.h"
#include "transport/range_tables.h"
#include "transport/stopping.h"

namespace {

const std::filesystem::path shippedStoppingFile = std::filesystem::path(ALPHASIM_SOURCE_DIR) / "data" / "stopping.dat";

Element element(int z, int a, float fraction)
{
    Element e;
    e.z = z;
    e.a = a;
    e.fraction = fraction;
    return e;
}

Material material(float density, float thickness, std::vector<Element> elements)
{
    Material m;
    m.density = density;
    m.thickness = thickness;
    m.elementCount = static_cast<int>(elements.size());
    m.elements = std::move(elements);
    return m;
}

TEST(Wire, ARankMakesTheSameRangeTablesFromTheRecordsItReceives)
{
    RunState run;
    run.options.rangeTables = true;
    run.options.fixedSeed = 5;
    run.params.alphaEnergy = 5486.0f;
    run.params.particleRadius = 1.0f;
    run.params.expDepth = 'y';
    LibraryLine line;
    line.lineType = 'a';
    line.lineEnergy = 5486.0f;
    run.library.lines.push_back(line);
    run.library.numberOfLines = 1;
    run.materials.particle = material(2.2f, 0.0f, {element(14, 28, 1.0f), element(8, 16, 2.0f)});
    run.materials.source = material(6.5f, 2.0f, {element(60, 144, 1.0f), element(9, 19, 3.0f)});
    run.materials.backing = material(7.87f, 1000.0f, {element(26, 56, 1.0f)});
    run.materials.layers = {material(0.0012f, 5000.0f, {element(7, 14, 0.78f), element(8, 16, 0.21f)}),
                            material(1.39f, 1.0f, {element(6, 12, 10.0f), element(1, 1, 8.0f), element(8, 16, 4.0f)})};
    run.detector.detZ = 14;
    run.detector.detA = 28;
    run.detector.detectorElementParameters[11] = 0.1f;
    prepareMaterials(run.materials, run.detector, shippedStoppingFile);
    buildRangeTables(run);

    RunState rank;
    DecayJob job;
    decodeDecayJob(encodeDecayJob(run, DecayJob{run.rng, 2}), rank, job);
    EXPECT_TRUE(rank.options.rangeTables);
    EXPECT_FALSE(rank.rangeTables.built);  // the tables themselves are not sent
    buildRangeTables(rank);
    EXPECT_EQ(rank.rangeTables, run.rangeTables);
    EXPECT_EQ(rank.rangeTables.layers.at(1).kind, RangeTableKind::tabulated);
    EXPECT_EQ(job.threads, 2);
}

}  // namespace
