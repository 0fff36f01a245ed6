// The per-decay deviates and the decay positions of the three depth models.
#include <array>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "common/random.h"
#include "transport/source.h"

#include "support/stops.h"

namespace {

// The stream the tests of this file draw from, as a worker of the program owns its own.
RandomStream rng;

// Each test reseeds with the same value before the call and again before the replay, so the replay
// draws the same numbers the code under test drew.
void seedBoth(std::uint32_t value)
{
    // Both words of the seed get the same value, so one integer names the whole stream state.
    const std::array<std::uint32_t, 2> seed{value, value};
    putSeed(rng, seed);
}

// Only expDepth and convexSource are set; every other switch keeps its default.
Switches answers(char expDepth, char convexSource)
{
    Switches s;
    s.expDepth = expDepth;
    s.convexSource = convexSource;
    return s;
}

// Only the thickness and its fluctuation are set; the other material fields keep their defaults.
Material sourceLayer(float thickness, float fluctuation)
{
    Material m;
    m.thickness = thickness;
    m.thicknessFluctuation = fluctuation;
    return m;
}

// The tables position fills, the decay count it may lower, and the text it prints, kept together
// so a test can check all three.
struct Positions {
    SourceTables arrays;
    int totalDecays = 0;
    std::string out;
};

/// Runs position on a fresh table of `n` rows (randomthick of n entries) and captures its lines.
Positions makePositions(int n, float radius, float expFraction, float expHalfDepth, float side,
                        float central, const Material& source, const Switches& switches)
{
    Positions p;
    p.totalDecays = n;
    // A negative n is clamped to 0 so the tables come out empty instead of being sized from a huge
    // converted count.
    p.arrays.coords.assign(static_cast<std::size_t>(std::max(n, 0)), {0.0f, 0.0f, 0.0f});
    p.arrays.randomthick.assign(static_cast<std::size_t>(std::max(n, 0)), 0.0f);
    // totalDecays goes in by reference; the exponential tests read n minus its new value as the
    // number of rows that went past the layer.
    position(radius, p.totalDecays, expFraction, expHalfDepth, side, central, source, switches,
             p.arrays, rng, bufferSink(p.out));
    return p;
}

// With 'n' only randomthick is filled, from the cosine half of each Box-Muller pair; with 'Y'
// randomradius also gets the sine half of the same pair.
TEST(DecayDeviates, BoxMullerPairsAfterOneDiscardedNumber)
{
    seedBoth(4711);
    SourceTables arrays;
    drawDecayDeviates(3, 'n', arrays, rng);
    EXPECT_TRUE(arrays.randomthickCreated);
    EXPECT_FALSE(arrays.randomradiusCreated);
    EXPECT_TRUE(arrays.randomradius.empty());

    seedBoth(4711);
    // One number is thrown away before the pairs, so the replay must throw one away too or every
    // pair would shift.
    uniform(rng);
    for (int i = 0; i < 3; ++i) {
        const float u1 = uniform(rng);
        const float u2 = uniform(rng);
        EXPECT_EQ(arrays.randomthick[i],
                  std::sqrt(-2.0f * std::log(u1)) * std::cos(6.2831855f * u2))
            << i;
    }

    seedBoth(4711);
    SourceTables lognormal;
    drawDecayDeviates(3, 'Y', lognormal, rng);
    ASSERT_EQ(lognormal.randomradius.size(), 3u);
    seedBoth(4711);
    uniform(rng);
    for (int i = 0; i < 3; ++i) {
        const float u1 = uniform(rng);
        const float u2 = uniform(rng);
        const float g = std::sqrt(-2.0f * std::log(u1));
        EXPECT_EQ(lognormal.randomthick[i], g * std::cos(6.2831855f * u2)) << i;
        EXPECT_EQ(lognormal.randomradius[i], g * std::sin(6.2831855f * u2)) << i;
    }
}

// A count of zero or below allocates nothing, yet the stream still moves by exactly one draw.
TEST(DecayDeviates, NoDecaysCreatesNothingButStillDiscardsOne)
{
    seedBoth(99);
    SourceTables arrays;
    drawDecayDeviates(0, 'y', arrays, rng);
    EXPECT_FALSE(arrays.randomthickCreated);
    EXPECT_FALSE(arrays.randomradiusCreated);
    seedBoth(99);
    uniform(rng);
    // Copying the stream here captures its state after exactly one draw, to compare with the state
    // after a call for -5 decays.
    const RandomStream expected = rng;
    seedBoth(99);
    drawDecayDeviates(-5, 'n', arrays, rng);
    EXPECT_EQ(rng.s1, expected.s1);
    EXPECT_EQ(rng.s2, expected.s2);
}

// All radii are drawn first, then all angles, then all depths, so row i takes u[i], u[2+i] and
// u[4+i]. The radius R sqrt(u) spreads decays evenly over the area; u = 0.25 with R = 3 gives r =
// 1.5.
TEST(Position, UniformModelDrawsTheTableColumnByColumn)
{
    seedBoth(321);
    Positions p =
        makePositions(2, 3.0f, 0.5f, 1.0f, 0.0f, 0.0f, sourceLayer(4.0f, 0.0f), answers('n', 'n'));
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.totalDecays, 2);
    seedBoth(321);
    float u[6];
    for (float& v : u) v = uniform(rng);  // r1 r2, phi1 phi2, z1 z2
    for (int i = 0; i < 2; ++i) {
        const float r = 3.0f * std::sqrt(u[i]);
        const float phi = 6.2831855f * u[2 + i];
        EXPECT_EQ(p.arrays.coords[i][0], r * std::cos(phi));
        EXPECT_EQ(p.arrays.coords[i][1], r * std::sin(phi));
        EXPECT_EQ(p.arrays.coords[i][2], 4.0f * u[4 + i]);
    }
}

TEST(Position, UniformDepthsAverageHalfTheThicknessOverTheDisc)
{
    seedBoth(2024);
    const int n = 100000;
    const float t = 4.0f, radius = 2.0f;
    Positions p =
        makePositions(n, radius, 0.5f, 1.0f, 0.0f, 0.0f, sourceLayer(t, 0.0f), answers('n', 'Y'));
    double sumZ = 0.0, sumRho2 = 0.0;
    for (const auto& row : p.arrays.coords) {
        // The factor 1.0001 allows for float rounding when a radius lands at the rim.
        ASSERT_LE(row[0] * row[0] + row[1] * row[1], radius * radius * 1.0001f);
        ASSERT_GE(row[2], 0.0f);
        ASSERT_LE(row[2], t);
        sumZ += row[2];
        sumRho2 += row[0] * row[0] + row[1] * row[1];
    }
    // Depth uniform on [0, t]: sd t/sqrt(12); rho^2 uniform on [0, R^2]: sd R^2/sqrt(12).
    EXPECT_NEAR(sumZ / n, t / 2, 4 * t / std::sqrt(12.0) / std::sqrt(n));
    EXPECT_NEAR(sumRho2 / n, radius * radius / 2,
                4 * radius * radius / std::sqrt(12.0) / std::sqrt(n));
}

TEST(Position, ThinUniformSourceHasAllDepthsZero)
{
    seedBoth(5);
    Positions p =
        makePositions(50, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f, sourceLayer(0.0f, 0.0f), answers('n', 'n'));
    for (const auto& row : p.arrays.coords) EXPECT_EQ(row[2], 0.0f);
}

TEST(Position, ExponentialDepthsFollowTheTruncatedExponential)
{
    seedBoth(77);
    const int n = 100000;
    const double h = 2.0, t = 3.0;
    Positions p =
        makePositions(n, 1.0f, 1.0f, 2.0f, 0.0f, 0.0f, sourceLayer(3.0f, 0.0f), answers('Y', 'y'));
    // Penetration chance exp(-t/h), binomial spread.
    const double q = std::exp(-t / h);
    const int penetrated = n - p.totalDecays;
    EXPECT_NEAR(penetrated, n * q, 4 * std::sqrt(n * q * (1 - q)));
    EXPECT_EQ(p.out, " WARNING (IWARN 105): Convex source ignored!\n **** Penetrated the source: " +
                         std::to_string(penetrated) + " particles\n");
    // Mean and sd of the exponential truncated at t.
    const double mean = h - t * q / (1 - q);
    const double second = 2 * h * h - (t * t + 2 * h * t) * q / (1 - q);
    const double sd = std::sqrt(second - mean * mean);
    double sum = 0.0;
    for (int i = 0; i < p.totalDecays; ++i) {
        ASSERT_LE(p.arrays.coords[i][2], 3.0f);
        sum += p.arrays.coords[i][2];
    }
    EXPECT_NEAR(sum / p.totalDecays, mean, 4 * sd / std::sqrt(p.totalDecays));
}

TEST(Position, ExponentialFractionSplitsDeepAndSurfaceRows)
{
    seedBoth(8);
    Positions p = makePositions(10, 1.0f, 0.35f, 1.0f, 0.0f, 0.0f, sourceLayer(1000.0f, 0.0f),
                                answers('y', 'n'));
    // 10 * 0.35 truncates to 3 exponential rows; nothing is deeper than 1000 um.
    EXPECT_EQ(p.totalDecays, 10);
    // The exponential rows come first in the table and the surface rows follow.
    for (int i = 0; i < 3; ++i) EXPECT_GT(p.arrays.coords[i][2], 0.0f) << i;
    for (int i = 3; i < 10; ++i) EXPECT_EQ(p.arrays.coords[i][2], 0.0f) << i;

    seedBoth(8);
    Positions none =
        makePositions(20, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, sourceLayer(0.5f, 0.0f), answers('y', 'n'));
    EXPECT_EQ(none.totalDecays, 20);
    for (const auto& row : none.arrays.coords) EXPECT_EQ(row[2], 0.0f);
}

TEST(Position, ExponentialKeepsTheOrderOfTheRowsThatStay)
{
    seedBoth(31);
    const int n = 200;
    Positions p =
        makePositions(n, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, sourceLayer(1.0f, 0.0f), answers('y', 'n'));
    // Replay: the same table without the depth cut, then keep the shallow rows in order.
    seedBoth(31);
    // A thickness of 1e9 keeps every row but draws the same numbers, which the test relies on.
    // Dropping the rows deeper than 1 um from this table must then give p's table in the same
    // order.
    Positions all = makePositions(n, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, sourceLayer(1.0e9f, 0.0f),
                                  answers('y', 'n'));
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (all.arrays.coords[i][2] > 1.0f) continue;
        ASSERT_LT(kept, p.totalDecays);
        EXPECT_EQ(p.arrays.coords[kept], all.arrays.coords[i]) << i;
        ++kept;
    }
    EXPECT_EQ(kept, p.totalDecays);
}

TEST(Position, ExponentialWithNoDecays)
{
    // Even with no decays the warning and a count of 0 are printed.
    Positions p =
        makePositions(0, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f, sourceLayer(1.0f, 0.0f), answers('y', 'n'));
    EXPECT_EQ(p.totalDecays, 0);
    EXPECT_EQ(
        p.out,
        " WARNING (IWARN 105): Convex source ignored!\n **** Penetrated the source: 0 particles\n");
}

TEST(Position, ConvexWithoutFluctuationAndEqualThicknessAcceptsEveryDraw)
{
    seedBoth(606);
    const int n = 1000;
    Positions p =
        makePositions(n, 5.0f, 0.5f, 1.0f, 5.0f, 5.0f, sourceLayer(0.0f, 0.0f), answers('n', 'y'));
    EXPECT_EQ(p.out, " Note: 3 sigma cutoff in rejection (convex source): 5\n"
                     " Check: mean source thickness (weighted!) = 5\n"
                     " Rejection method efficiency = 1\n");
    EXPECT_EQ(p.totalDecays, n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(p.arrays.randomthick[i], 5.0f);
        EXPECT_LE(p.arrays.coords[i][2], 5.0f);
    }
}

TEST(Position, ConvexSourceThickerAtTheRimPilesDecaysTowardsIt)
{
    seedBoth(909);
    const int n = 20000;
    const float radius = 2.0f, side = 6.0f;
    Positions p = makePositions(n, radius, 0.5f, 1.0f, side, 0.0f, sourceLayer(0.0f, 0.0f),
                                answers('n', 'y'));
    // T = side * s with s = rho^2/R^2 uniform over the disc; accepting z <= T weights s by s:
    // density 2s on [0, 1], mean 2/3, sd sqrt(1/18). The acceptance is mean(T)/ceiling = 1/2.
    double sumS = 0.0;
    for (int i = 0; i < n; ++i) {
        const auto& row = p.arrays.coords[i];
        const double s = (row[0] * row[0] + row[1] * row[1]) / (radius * radius);
        sumS += s;
        ASSERT_LE(row[2], p.arrays.randomthick[i]);
        // With central 0 and side 6, each decay's thickness is 6 times its squared fraction of the
        // radius.
        ASSERT_NEAR(p.arrays.randomthick[i], side * s, 1e-4);
    }
    EXPECT_NEAR(sumS / n, 2.0 / 3.0, 4 * std::sqrt(1.0 / 18.0) / std::sqrt(n));
    const std::string efficiencyTag = "Rejection method efficiency = ";
    const auto at = p.out.find(efficiencyTag);
    ASSERT_NE(at, std::string::npos);
    const double efficiency = std::stod(p.out.substr(at + efficiencyTag.size()));
    // About 2n depths are tried for n accepted, so the binomial bound is 4 sqrt(0.25 / 40000) =
    // 0.01.
    EXPECT_NEAR(efficiency, 0.5, 4 * std::sqrt(0.25 / (2 * n)));
    EXPECT_NE(p.out.find("Note: 3 sigma cutoff in rejection (convex source): 6\n"),
              std::string::npos);
}

TEST(Position, ConvexWithNoDecaysPrintsZeroes)
{
    Positions p =
        makePositions(0, 1.0f, 0.5f, 1.0f, 1.0f, 2.0f, sourceLayer(0.0f, 0.5f), answers('n', 'y'));
    // The cutoff 3.5 equals 2 + 3 × 0.5. With no decays the mean and the efficiency print as 0
    // rather than dividing by zero.
    EXPECT_EQ(p.out, " Note: 3 sigma cutoff in rejection (convex source): 3.5\n"
                     " Check: mean source thickness (weighted!) = 0\n"
                     " Rejection method efficiency = 0\n");
}

TEST(PositionStops, TableOfTheWrongSizeStops)
{
    EXPECT_THAT(stopText([&] {
                    SourceTables arrays;
                    // The coordinate table has 3 rows for a count of 4, which must stop the run
                    // with the dimension message.
                    arrays.coords.resize(3);
                    int n = 4;
                    position(1.0f, n, 0.5f, 1.0f, 0.0f, 0.0f, sourceLayer(0.0f, 0.0f),
                             answers('n', 'n'), arrays, rng, noLines);
                }),
                testing::ContainsRegex("^Array coord does not have correct dimensions!$"));
}

}  // namespace
