// The L'Ecuyer generator, its substreams and the seeding rule.
#include <array>
#include <cstdint>
#include <gtest/gtest.h>

#include "common/random.h"

namespace {

// Puts the same value into both seed words with putSeed and returns the stream, so each test can
// rebuild an identical start from one number.
RandomStream seededBoth(std::uint32_t value)
{
    RandomStream rng;
    const std::array<std::uint32_t, 2> seed{value, value};
    putSeed(rng, seed);
    return rng;
}

TEST(Random, ReferenceSequenceFromSeed750)
{
    RandomStream rng = seededBoth(750);
    // The first five draws from seed 750; the first and third come back in the fill, independence
    // and clock-seeding tests below.
    const float expected[] = {0.999763191f, 0.889681041f, 0.61288023f, 0.814146221f, 0.708390594f};
    for (float e : expected) EXPECT_FLOAT_EQ(uniform(rng), e);
    // Reseeding restarts the sequence; the state after 1000 draws is the pair jumpAhead must reach
    // in one step further down.
    rng = seededBoth(750);
    float last = 0.0f;
    for (int i = 0; i < 1000; ++i) last = uniform(rng);
    EXPECT_EQ(rng.s1, 849565053);
    EXPECT_EQ(rng.s2, 1821244490);
    EXPECT_FLOAT_EQ(last, 0.547526479f);
}

TEST(Random, ReferenceSequenceFromOtherSeeds)
{
    RandomStream rng = seededBoth(6042);
    EXPECT_FLOAT_EQ(uniform(rng), 0.998092413f);
    EXPECT_FLOAT_EQ(uniform(rng), 0.0472705513f);
    EXPECT_FLOAT_EQ(uniform(rng), 0.0973632038f);
    rng = seededBoth(4294967295u);
    EXPECT_FLOAT_EQ(uniform(rng), 0.993730783f);
}

TEST(Random, ZeroSeedGivesTheUnseededState)
{
    RandomStream rng = seededBoth(0);
    EXPECT_EQ(rng.s1, 2147483562);
    EXPECT_EQ(rng.s2, 2147483398);
    // A zero seed lands on exactly the state a default-constructed RandomStream holds, so seeding
    // with 0 cannot be told apart from not seeding.
    EXPECT_EQ(rng.s1, RandomStream{}.s1);
    EXPECT_EQ(rng.s2, RandomStream{}.s2);
    EXPECT_FLOAT_EQ(uniform(rng), 3.92086804e-07f);
}

TEST(Random, FillUniformDrawsInIndexOrder)
{
    RandomStream rng = seededBoth(750);
    std::array<float, 3> values{};
    // fillUniform takes one draw per element from index 0 upward: element 0 gets the first
    // seed-750 value, element 2 the third.
    fillUniform(rng, values);
    EXPECT_FLOAT_EQ(values[0], 0.999763191f);
    EXPECT_FLOAT_EQ(values[2], 0.61288023f);
}

TEST(Random, StreamsAreIndependentRecords)
{
    RandomStream a = seededBoth(750);
    RandomStream b = seededBoth(750);
    // Two draws from a leave b untouched, so each RandomStream carries its own state.
    uniform(a);
    uniform(a);
    EXPECT_FLOAT_EQ(uniform(b), 0.999763191f);
    EXPECT_FLOAT_EQ(uniform(a), 0.61288023f);
}

TEST(Random, OutputStaysInsideTheOpenInterval)
{
    RandomStream rng = seededBoth(1);
    // ASSERT stops the loop at the first draw reaching 0 or 1 instead of reporting up to 200000
    // failures.
    for (int i = 0; i < 200000; ++i) {
        float u = uniform(rng);
        ASSERT_GT(u, 0.0f);
        ASSERT_LT(u, 1.0f);
    }
}

TEST(Random, JumpAheadEqualsSingleSteps)
{
    // The reference state after 1000 draws from seed 750, reached in one jump.
    const RandomStream jumped = jumpAhead(seededBoth(750), 1000);
    EXPECT_EQ(jumped.s1, 849565053);
    EXPECT_EQ(jumped.s2, 1821244490);
    // Any count, against stepping, including 0 and 1.
    for (const std::uint64_t draws : {0ull, 1ull, 2ull, 37ull, 4096ull, 123457ull}) {
        RandomStream stepped = seededBoth(6042);
        for (std::uint64_t i = 0; i < draws; ++i) uniform(stepped);
        const RandomStream once = jumpAhead(seededBoth(6042), draws);
        EXPECT_EQ(once.s1, stepped.s1) << draws;
        EXPECT_EQ(once.s2, stepped.s2) << draws;
    }
    // A ready jump of 2^k draws made t times over: k = 4, t = 5 is 80 single steps.
    RandomStream stepped = seededBoth(6042);
    for (int i = 0; i < 80; ++i) uniform(stepped);
    // The global qualifier is needed because the local constant named jumped hides the function;
    // 2^4 draws repeated 5 times is 16 × 5 = 80.
    const RandomStream ready = ::jumped(seededBoth(6042), repeated(jumpOfPowerOfTwo(4), 5));
    EXPECT_EQ(ready.s1, stepped.s1);
    EXPECT_EQ(ready.s2, stepped.s2);
    const RandomStream none = ::jumped(seededBoth(6042), repeated(jumpOfPowerOfTwo(30), 0));
    EXPECT_EQ(none.s1, seededBoth(6042).s1);
    EXPECT_EQ(none.s2, seededBoth(6042).s2);
}

TEST(Random, SubstreamsStartAtMultiplesOfTwoToTheForty)
{
    const RandomStream seeded = seededBoth(750);
    struct Case {
        std::uint64_t index;
        std::int32_t s1, s2;
        float first;
    };
    const Case cases[] = {{1, 1018804299, 1144647405, 0.781130016f},
                          {2, 1163082808, 2142016848, 0.272786856f},
                          {3, 525120301, 929625545, 0.364119232f}};
    for (const Case& c : cases) {
        RandomStream stream = substream(seeded, c.index);
        EXPECT_EQ(stream.s1, c.s1) << c.index;
        EXPECT_EQ(stream.s2, c.s2) << c.index;
        EXPECT_FLOAT_EQ(uniform(stream), c.first) << c.index;
        // Shifting the index by substreamSpacingLog2 gives the draw count, so substream k must
        // equal k spacings jumped from the seeded state.
        const RandomStream jumped = jumpAhead(seeded, c.index << substreamSpacingLog2);
        EXPECT_EQ(jumped.s1, c.s1);
        EXPECT_EQ(jumped.s2, c.s2);
    }
    const RandomStream zero = substream(seeded, 0);
    EXPECT_EQ(zero.s1, seeded.s1);
    EXPECT_EQ(zero.s2, seeded.s2);
    // Substream 5 is substream 2 moved on by three more spacings.
    const RandomStream five = substream(seeded, 5);
    // Substream indices add: substream 3 of substream 2 lands where substream 5 does.
    const RandomStream viaTwo = substream(substream(seeded, 2), 3);
    EXPECT_EQ(five.s1, viaTwo.s1);
    EXPECT_EQ(five.s2, viaTwo.s2);
}

TEST(Random, SeedingRuleAndFixedSeed)
{
    DateTimeValues clock{2026, 12, 15, 60, 11, 20, 7, 350};
    EXPECT_EQ(seedValueFromClock(clock), 750u);
    // Only elements 6 and 7 change between the two clocks, and the derived seed goes from 750 to
    // 6042.
    clock[6] = 59;
    clock[7] = 999;
    EXPECT_EQ(seedValueFromClock(clock), 6042u);
    std::array<std::uint32_t, 2> seed{};
    RandomStream rng;
    // Given 750, seedFromClock writes it to both seed words and seeds rng, so the first draw
    // matches seed 750's reference value.
    seedFromClock(rng, seed, 750u);
    EXPECT_EQ(seed[0], 750u);
    EXPECT_EQ(seed[1], 750u);
    EXPECT_FLOAT_EQ(uniform(rng), 0.999763191f);
}

}  // namespace
