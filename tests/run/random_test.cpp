// The L'Ecuyer generator and the seeding rule.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "run/random.h"

namespace {

// Puts the same value in both words of the two-word seed, so every test below starts the shared
// generator from a state it fixes itself rather than from whatever an earlier test left.
void seedBoth(std::uint32_t value)
{
    const std::array<std::uint32_t, 2> seed{value, value};
    putSeed(seed);
}

TEST(Random, ReferenceSequenceFromSeed750)
{
    seedBoth(750);
    const float expected[] = {0.999763191f, 0.889681041f, 0.61288023f, 0.814146221f, 0.708390594f};
    for (float e : expected) EXPECT_FLOAT_EQ(uniform(), e);
    // Reseeding with 750 restarts the same sequence, so the state and the draw checked after 1000
    // draws both count from the first draw checked above.
    seedBoth(750);
    float last = 0.0f;
    for (int i = 0; i < 1000; ++i) last = uniform();
    EXPECT_EQ(generatorState().s1, 849565053);
    EXPECT_EQ(generatorState().s2, 1821244490);
    EXPECT_FLOAT_EQ(last, 0.547526479f);
}

TEST(Random, ReferenceSequenceFromOtherSeeds)
{
    seedBoth(6042);
    EXPECT_FLOAT_EQ(uniform(), 0.998092413f);
    EXPECT_FLOAT_EQ(uniform(), 0.0472705513f);
    EXPECT_FLOAT_EQ(uniform(), 0.0973632038f);
    seedBoth(4294967295u);
    EXPECT_FLOAT_EQ(uniform(), 0.993730783f);
}

TEST(Random, ZeroSeedGivesTheUnseededState)
{
    // Seed 0 leaves s1 and s2 at the values below, and the first draw from them is tiny but still
    // above zero.
    seedBoth(0);
    EXPECT_EQ(generatorState().s1, 2147483562);
    EXPECT_EQ(generatorState().s2, 2147483398);
    EXPECT_FLOAT_EQ(uniform(), 3.92086804e-07f);
}

TEST(Random, FillUniformDrawsInIndexOrder)
{
    seedBoth(750);
    std::array<float, 3> values{};
    // One draw per element in index order, so elements 0 and 2 are the first and third draws from
    // seed 750.
    fillUniform(values);
    EXPECT_FLOAT_EQ(values[0], 0.999763191f);
    EXPECT_FLOAT_EQ(values[2], 0.61288023f);
    EXPECT_EQ(seedSize(), 2);
}

TEST(Random, OutputStaysInsideTheOpenInterval)
{
    seedBoth(1);
    // 200000 draws, each of which must lie strictly between 0 and 1; the ASSERTs stop at the first
    // draw outside that range.
    for (int i = 0; i < 200000; ++i) {
        float u = uniform();
        ASSERT_GT(u, 0.0f);
        ASSERT_LT(u, 1.0f);
    }
}

TEST(Random, SeedingRuleAndFixedSeed)
{
    DateTimeValues clock{2026, 12, 15, 60, 11, 20, 7, 350};
    EXPECT_EQ(seedValueFromClock(clock), 750u);
    clock[6] = 59;
    clock[7] = 999;
    EXPECT_EQ(seedValueFromClock(clock), 6042u);
    // The fixed value 750 goes into both words and seeds the generator, so the next draw is the
    // first one of the seed-750 reference.
    std::array<std::uint32_t, 2> seed{};
    seedFromClock(seed, 750u);
    EXPECT_EQ(seed[0], 750u);
    EXPECT_EQ(seed[1], 750u);
    EXPECT_FLOAT_EQ(uniform(), 0.999763191f);
}

}  // namespace
