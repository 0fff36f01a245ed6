// random.cpp: L'Ecuyer's combined multiplicative congruential generator (Comm. ACM 31, 1988,
// 742-749). Its state is the program's only global mutable state.
#include "run/random.h"

#include <chrono>
#include <ctime>

namespace {

GeneratorState state;

constexpr std::int32_t modulus1 = 2147483563;
constexpr std::int32_t modulus2 = 2147483399;
constexpr float twoToMinus31 = 4.656613e-10f;  // exactly 2^-31 once rounded to float

}  // namespace

float uniform()
{
    // Schrage's decomposition keeps 40014 * s1 and 40692 * s2 inside 32-bit arithmetic.
    std::int32_t k = state.s1 / 53668;
    state.s1 = 40014 * (state.s1 - k * 53668) - k * 12211;
    if (state.s1 < 0) state.s1 += modulus1;
    k = state.s2 / 52774;
    state.s2 = 40692 * (state.s2 - k * 52774) - k * 3791;
    if (state.s2 < 0) state.s2 += modulus2;
    std::int32_t z = state.s1 - state.s2;
    if (z < 1) z += modulus1 - 1;
    return static_cast<float>(z) * twoToMinus31;
}

void fillUniform(std::span<float> values)
{
    for (float& value : values) value = uniform();
}

int seedSize() { return 2; }

void putSeed(std::span<const std::uint32_t> seed)
{
    std::uint32_t s1 = seed.size() > 0 ? seed[0] : 0;
    std::uint32_t s2 = seed.size() > 1 ? seed[1] : 0;
    if (s1 == 0) s1 = 2147483562u;
    if (s1 > 2147483562u) s1 -= 2147483562u;
    if (s1 > 2147483562u) s1 -= 2147483562u;
    if (s2 == 0) s2 = 2147483398u;
    if (s2 > 2147483398u) s2 -= 2147483398u;
    if (s2 > 2147483398u) s2 -= 2147483398u;
    state.s1 = static_cast<std::int32_t>(s1);
    state.s2 = static_cast<std::int32_t>(s2);
}

GeneratorState generatorState() { return state; }

DateTimeValues readDateTimeValues()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const int millisecond = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    const int offsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, offsetMinutes,
            local.tm_hour,        local.tm_min,     local.tm_sec,  millisecond};
}

std::uint32_t seedValueFromClock(const DateTimeValues& values)
{
    // A leap second (60) is read as 59 so the value stays within 0..6042.
    const int second = values[6] < 59 ? values[6] : 59;
    return static_cast<std::uint32_t>(100 * second + values[7] / 7);
}

void seedFromClock(std::span<std::uint32_t> seed, std::optional<std::uint32_t> fixedSeed)
{
    const std::uint32_t value = fixedSeed ? *fixedSeed : seedValueFromClock(readDateTimeValues());
    for (auto& entry : seed) entry = value;
    putSeed(seed);
}
