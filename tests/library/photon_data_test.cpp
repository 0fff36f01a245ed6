// Photoelectric data loading and the photon attenuation coefficients.
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "library/photon_data.h"
#include "transport/coincidence.h"

#include "support/run_program.h"
#include "support/stops.h"

namespace {

const std::string fixtures = std::string(ALPHASIM_FIXTURES) + "/photon/";
const std::string shippedData = std::string(ALPHASIM_SOURCE_DIR) + "/data/photoelAttData.dat";

const Medium silicon{14, 28, 2.33f};
const Medium germanium{32, 73, 5.32f};

/// Loads `path` for element `z` and returns the loader's lines.
std::string load(const std::string& path, int z, PhotoelectricTable& table)
{
    std::string lines;
    loadPhotoelectricData(path, z, table, bufferSink(lines));
    return lines;
}

/// The analytical photoelectric coefficient, in double precision.
double analyticalPhotoelectric(int z, int a, double density, double energy)
{
    return 5.47817e-17 * std::pow(z, 5.0) * std::pow(13.6 / (1000.0 * energy), 3.5) * density *
           6.022137e23 / a;
}

TEST(PhotonData, SiliconCoefficientsFromTheShippedFile)
{
    PhotoelectricTable table;
    EXPECT_EQ(load(shippedData, 14, table), " Using tabulated photoelectric data for Z = 14\n");
    ASSERT_TRUE(table.tabulated);
    EXPECT_EQ(table.rowCount, 163);
    ASSERT_EQ(table.rows.size(), 163u);
    EXPECT_FLOAT_EQ(table.rows.front()[0], 1.0e-3f);
    EXPECT_FLOAT_EQ(table.rows.back()[0], 10.0f);

    // Reference values computed independently from the same file.
    const PhotonCoefficients at59 = photonCrossSections(59.54f, silicon, table);
    EXPECT_NEAR(at59.photoelectric, 0.3078f, 1e-4f);
    EXPECT_NEAR(at59.compton, 0.3833f, 1e-4f);
    EXPECT_NEAR(photonCrossSections(100.0f, silicon, table).compton, 0.3457f, 1e-4f);

    // Interaction probability over 300 um at normal incidence.
    const auto interacts = [&](float energy) {
        const PhotonCoefficients mu = photonCrossSections(energy, silicon, table);
        return 1.0 - std::exp(-(mu.photoelectric + mu.compton) * 0.03);
    };
    EXPECT_NEAR(interacts(59.54f), 0.02052, 1e-5);
    EXPECT_NEAR(interacts(17.7f), 0.3492, 1e-4);
}

TEST(PhotonData, SecondBlockIsFoundAndInterpolated)
{
    PhotoelectricTable table;
    EXPECT_EQ(load(fixtures + "two_blocks.dat", 32, table),
              " Using tabulated photoelectric data for Z = 32\n");
    ASSERT_TRUE(table.tabulated);
    ASSERT_EQ(table.rowCount, 4);
    EXPECT_FLOAT_EQ(table.rows[0][1], 500.0f);
    EXPECT_FLOAT_EQ(table.rows[3][1], 0.5f);

    // Between 20 and 50 keV: 50 + (35 - 20) / 30 * (5 - 50) = 27.5 cm2/g.
    EXPECT_NEAR(photonCrossSections(35.0f, germanium, table).photoelectric, 5.32f * 27.5f, 1e-3f);
    // The first tabulated energy belongs to the first interval.
    EXPECT_NEAR(photonCrossSections(1.0f, germanium, table).photoelectric, 5.32f * 500.0f, 1e-2f);

    PhotoelectricTable first;
    load(fixtures + "two_blocks.dat", 14, first);
    ASSERT_TRUE(first.tabulated);
    EXPECT_EQ(first.rowCount, 3);
    EXPECT_FLOAT_EQ(first.rows[1][1], 10.0f);
}

TEST(PhotonData, MissingElementUsesTheAnalyticalModel)
{
    PhotoelectricTable table;
    EXPECT_EQ(load(fixtures + "two_blocks.dat", 50, table),
              " Using analytical photoelectric model for Z = 50\n");
    EXPECT_FALSE(table.tabulated);
    EXPECT_EQ(table.rowCount, 0);  // no block of its own
    EXPECT_TRUE(table.rows.empty());

    const Medium tin{50, 119, 7.31f};
    EXPECT_NEAR(photonCrossSections(30.0f, tin, table).photoelectric,
                analyticalPhotoelectric(50, 119, 7.31, 30.0), 1e-5 * 35.2);
    // Lead: Z^5 no longer fits 32 bits, the coefficient must still be right.
    const Medium lead{82, 207, 11.35f};
    const double expected = analyticalPhotoelectric(82, 207, 11.35, 100.0);
    EXPECT_NEAR(photonCrossSections(100.0f, lead, table).photoelectric, expected, 1e-5 * expected);
}

TEST(PhotonData, FileErrorsAreReportedAndTheRunGoesOn)
{
    struct Case {
        const char* file;
        int z;
        std::string printed;
    };
    const std::string openError = " ERROR (IERR 137): Error in opening file photoelAttData.dat\n";
    const std::string readError = " ERROR (IERR 138): Error in reading file photoelAttData.dat\n";
    const Case cases[] = {
        {"no_such_file.dat", 14,
         openError + openError + " Using analytical photoelectric model for Z = 14\n"},
        // A bad row in a block that is skipped is met by both passes.
        {"bad_row_other_block.dat", 32,
         readError + readError + " Using analytical photoelectric model for Z = 32\n"},
        // A bad row in the element's own block is met only by the pass that reads the rows.
        {"bad_row_own_block.dat", 32,
         readError + " Using analytical photoelectric model for Z = 32\n"},
    };
    for (const Case& c : cases) {
        PhotoelectricTable table;
        EXPECT_EQ(load(fixtures + c.file, c.z, table), c.printed) << c.file;
        EXPECT_FALSE(table.tabulated) << c.file;
    }
}

TEST(PhotonData, ACountBeyondTheEndOfTheFileIsARowCountTooLarge)
{
    const std::string readError = " ERROR (IERR 138): Error in reading file photoelAttData.dat\n";
    const std::string analytical = " Using analytical photoelectric model for Z = 14\n";
    const auto folder = makeScratchFolder("photon-counts");
    struct Case {
        std::string name;
        std::string content;
        std::string printed;
    };
    const std::string shipped = readFile(shippedData);
    const std::vector<Case> cases = {
        // The element's own block ends early: only the pass that reads the rows meets it.
        {"truncated_block.dat", readFile(fixtures + "truncated_block.dat"),
         " photoelAttData.dat: the block for Z = 14 declares 4 rows, but the file ends after 2\n" +
             readError + analytical},
        // 14 bytes that once asked for a table of 2^31 rows: another element's block, passed
        // over by both passes.
        {"fourteen_bytes.dat", "12 2147483647\n",
         " photoelAttData.dat: the block for Z = 12 declares 2147483647 rows, but the file ends "
         "after 0\n" +
             readError +
             " photoelAttData.dat: the block for Z = 12 declares 2147483647 rows, but the file "
             "ends after 0\n" +
             readError + analytical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder, c.name, c.content);
        PhotoelectricTable table;
        EXPECT_EQ(load((folder / c.name).string(), 14, table), c.printed);
        EXPECT_FALSE(table.tabulated);
        EXPECT_TRUE(table.rows.empty());
    }

    // A block of 300 million rows in front of the real file would swallow every block after it.
    writeFile(folder, "swallowing.dat", "12 300000000\n" + shipped);
    PhotoelectricTable table;
    const std::string printed = load((folder / "swallowing.dat").string(), 14, table);
    EXPECT_NE(
        printed.find("the block for Z = 12 declares 300000000 rows, but the file ends after "),
        std::string::npos)
        << printed;
    EXPECT_FALSE(table.tabulated);
    EXPECT_LT(table.rows.capacity(), 1000u);
}

TEST(PhotonData, InterpolationAndItsWarning)
{
    EXPECT_FLOAT_EQ(interpolateLinear(10.0f, 20.0f, 1.0f, 3.0f, 12.5f), 1.5f);
    EXPECT_FLOAT_EQ(interpolateLinear(10.0f, 20.0f, 1.0f, 3.0f, 20.0f), 3.0f);
    std::string lines;
    interpolateLinear(5.0f, 5.0f, 1.0f, 2.0f, 5.0f, bufferSink(lines));
    EXPECT_EQ(lines, " WARNING (IWARN 101): x0 and x1 too close for interpolation\n");
}

TEST(PhotonData, EnergyOutsideTheTableStops)
{
    PhotoelectricTable table;
    load(fixtures + "two_blocks.dat", 32, table);
    // The last tabulated energy is no longer inside an interval; below the first neither.
    for (const float energy : {100.0f, 0.5f}) {
        std::string lines;
        EXPECT_EQ(
            stopText([&] { photonCrossSections(energy, germanium, table, bufferSink(lines)); }),
            "ERROR (IERR 101): Photon energy out of range!");
        // The line with Z and E comes first.
        EXPECT_EQ(lines, " 32 " + std::string(energy > 1.0f ? "100" : "0.5") + "\n");
    }
}

}  // namespace
