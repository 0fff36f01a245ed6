// random.cpp: L'Ecuyer's combined multiplicative congruential generator (Comm. ACM 31, 1988,
// 742-749), with jumps ahead for independent substreams.
#include "common/random.h"

#include <chrono>
#include <ctime>

namespace {

// Every state component and every jump factor stays below its modulus, so a product of two of them
// stays under 2^62 and fits in 64-bit arithmetic.
constexpr std::int32_t multiplier1 = 40014;
constexpr std::int32_t multiplier2 = 40692;
constexpr std::int32_t modulus1 = 2147483563;
constexpr std::int32_t modulus2 = 2147483399;
constexpr float twoToMinus31 = 4.656613e-10f;  // exactly 2^-31 once rounded to float

/// base^(2^log2) mod modulus, by repeated squaring; the products fit in 64 bits.
std::uint64_t powerOfTwoPower(std::uint64_t base, int log2, std::uint64_t modulus)
{
    // Squaring log2 times raises the base to 2^log2, so log2 = 3 gives base^8. The base is not
    // reduced first and must already be below modulus, as the multipliers are.
    for (int i = 0; i < log2; ++i) base = base * base % modulus;
    return base;
}

/// base^exponent mod modulus, square and multiply.
std::uint64_t modularPower(std::uint64_t base, std::uint64_t exponent, std::uint64_t modulus)
{
    // An exponent of 0 leaves the result at 1, the identity factor, so a jump of 0 draws returns
    // the state unchanged.
    std::uint64_t result = 1;
    base %= modulus;
    while (exponent > 0) {
        if ((exponent & 1u) != 0) result = result * base % modulus;
        base = base * base % modulus;
        exponent >>= 1;
    }
    return result;
}

// One draw multiplies a component by its multiplier mod its modulus, so n draws multiply it by
// multiplier^n; a jump is one product per component.
RandomStream multiplied(const RandomStream& rng, std::uint64_t factor1, std::uint64_t factor2)
{
    RandomStream jumped;
    jumped.s1 = static_cast<std::int32_t>(static_cast<std::uint64_t>(rng.s1) * factor1 % modulus1);
    jumped.s2 = static_cast<std::int32_t>(static_cast<std::uint64_t>(rng.s2) * factor2 % modulus2);
    return jumped;
}

}  // namespace

float uniform(RandomStream& state)
{
    // Schrage's decomposition keeps 40014 * s1 and 40692 * s2 inside 32-bit arithmetic.
    std::int32_t k = state.s1 / 53668;
    // 53668 and 12211 are modulus1 / 40014 and modulus1 % 40014 (40014 * 53668 + 12211 =
    // 2147483563), so the result lies strictly between -modulus1 and modulus1 and one addition
    // brings it into range.
    state.s1 = 40014 * (state.s1 - k * 53668) - k * 12211;
    if (state.s1 < 0) state.s1 += modulus1;
    // Likewise 40692 * 52774 + 3791 = 2147483399.
    k = state.s2 / 52774;
    state.s2 = 40692 * (state.s2 - k * 52774) - k * 3791;
    if (state.s2 < 0) state.s2 += modulus2;
    std::int32_t z = state.s1 - state.s2;
    // A difference of 0 or less is lifted by modulus1 - 1, so z is never 0; s1 = s2 = 5 gives z =
    // 2147483562.
    if (z < 1) z += modulus1 - 1;
    return static_cast<float>(z) * twoToMinus31;
}

void fillUniform(RandomStream& rng, std::span<float> values)
{
    for (float& value : values) value = uniform(rng);
}

void putSeed(RandomStream& state, std::span<const std::uint32_t> seed)
{
    // A missing entry reads as 0, which maps to the top of its range, the same value a fresh
    // RandomStream holds.
    std::uint32_t s1 = seed.size() > 0 ? seed[0] : 0;
    std::uint32_t s2 = seed.size() > 1 ? seed[1] : 0;
    if (s1 == 0) s1 = 2147483562u;
    // Two subtractions cover any 32-bit value (4294967295 - 2 * 2147483562 = 171); an exact
    // multiple such as 4294967124 stops at 2147483562, so 0 never results.
    if (s1 > 2147483562u) s1 -= 2147483562u;
    if (s1 > 2147483562u) s1 -= 2147483562u;
    if (s2 == 0) s2 = 2147483398u;
    if (s2 > 2147483398u) s2 -= 2147483398u;
    if (s2 > 2147483398u) s2 -= 2147483398u;
    state.s1 = static_cast<std::int32_t>(s1);
    state.s2 = static_cast<std::int32_t>(s2);
}

RandomStream jumpAhead(const RandomStream& rng, std::uint64_t draws)
{
    return multiplied(rng, modularPower(multiplier1, draws, modulus1),
                      modularPower(multiplier2, draws, modulus2));
}

Jump jumpOfPowerOfTwo(int log2)
{
    return Jump{powerOfTwoPower(multiplier1, log2, modulus1),
                powerOfTwoPower(multiplier2, log2, modulus2)};
}

Jump repeated(const Jump& jump, std::uint64_t times)
{
    // Raising both factors to `times` composes the jump, so 2^40 draws taken index times is index
    // * 2^40 draws; times = 0 gives factors of 1.
    return Jump{modularPower(jump.factor1, times, modulus1),
                modularPower(jump.factor2, times, modulus2)};
}

RandomStream jumped(const RandomStream& rng, const Jump& jump)
{
    return multiplied(rng, jump.factor1, jump.factor2);
}

RandomStream substream(const RandomStream& seeded, std::uint64_t index)
{
    // (a^(2^40))^index rather than a^(index * 2^40): the exponent itself could overflow.
    return jumped(seeded, repeated(jumpOfPowerOfTwo(substreamSpacingLog2), index));
}

DateTimeValues readDateTimeValues()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const int millisecond =
        static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_gmtoff, filled by localtime_r, is the offset east of UTC in seconds; 3600 gives 60.
    const int offsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, offsetMinutes,
            local.tm_hour,        local.tm_min,     local.tm_sec,  millisecond};
}

std::uint32_t seedValueFromClock(const DateTimeValues& values)
{
    // A leap second (60) is read as 59 so the value stays within 0..6042.
    const int second = values[6] < 59 ? values[6] : 59;
    // Second 12 and millisecond 345 give 1200 + 49 = 1249.
    return static_cast<std::uint32_t>(100 * second + values[7] / 7);
}

void seedFromClock(RandomStream& rng, std::span<std::uint32_t> seed,
                   std::optional<std::uint32_t> fixedSeed)
{
    const std::uint32_t value = fixedSeed ? *fixedSeed : seedValueFromClock(readDateTimeValues());
    // putSeed reads only the first two entries, so every entry receives the same value.
    for (auto& entry : seed) entry = value;
    putSeed(rng, seed);
}
