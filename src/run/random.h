// random.h: the program's one uniform random stream (L'Ecuyer 1988, single-precision output).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

/// The generator state: s1 in 1..2147483562, s2 in 1..2147483398.
struct GeneratorState {
    std::int32_t s1 = 2147483562;
    std::int32_t s2 = 2147483398;
};

/// The next number, strictly between 0 and 1.
float uniform();
/// Fills `values` with successive numbers, first element first.
void fillUniform(std::span<float> values);
/// Length of the seed list: 2.
int seedSize();
/// Sets the state from a seed list of two entries, each read as an unsigned 32-bit number.
void putSeed(std::span<const std::uint32_t> seed);
/// The current state (for tests and diagnostics).
GeneratorState generatorState();

/// year, month, day, UTC offset (min), hour, minute, second, millisecond of the local clock.
using DateTimeValues = std::array<int, 8>;
DateTimeValues readDateTimeValues();
/// The program's seeding rule: 100 * second + millisecond / 7 (0..6042).
std::uint32_t seedValueFromClock(const DateTimeValues& values);
/// Seeds both entries from the clock, or with `fixedSeed` when it is given (--seed).
void seedFromClock(std::span<std::uint32_t> seed, std::optional<std::uint32_t> fixedSeed);
