// random.h: the uniform random numbers (L'Ecuyer 1988, single-precision output). A stream's
// state is a record owned by whoever draws from it and passed by reference to every function
// that draws, so the data flow shows who draws and in which order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

/// The state of one stream: s1 in 1..2147483562, s2 in 1..2147483398. A new record holds the
/// state before any seeding.
struct RandomStream {
    std::int32_t s1 = 2147483562;
    std::int32_t s2 = 2147483398;
};

/// The next number of `rng`, strictly between 0 and 1.
float uniform(RandomStream& rng);
/// Fills `values` with successive numbers of `rng`, first element first.
void fillUniform(RandomStream& rng, std::span<float> values);
/// Sets `rng` from a seed list of two entries, each read as an unsigned 32-bit number.
void putSeed(RandomStream& rng, std::span<const std::uint32_t> seed);

/// `rng` advanced by `draws` numbers at once: each component is multiplied by its multiplier
/// to the power `draws` modulo its modulus. The runs reach their substreams through
/// `substream`; the tests use this general jump as the reference it must agree with.
RandomStream jumpAhead(const RandomStream& rng, std::uint64_t draws);

/// A jump of a fixed number of draws, ready to apply: the two factors (each multiplier to the
/// power of the draws, modulo its modulus) by which it multiplies the two components.
struct Jump {
    std::uint64_t factor1 = 1;
    std::uint64_t factor2 = 1;
};
/// The jump of 2^log2 draws.
Jump jumpOfPowerOfTwo(int log2);
/// `jump` made `times` times over.
Jump repeated(const Jump& jump, std::uint64_t times);
/// `rng` advanced by `jump`: two multiplications.
RandomStream jumped(const RandomStream& rng, const Jump& jump);
/// Draws between the starts of two substreams: 2^40, more than any chunk of a run draws.
constexpr int substreamSpacingLog2 = 40;
/// Substream `index` of the stream seeded as `seeded`: `seeded` jumped ahead by index * 2^40
/// draws. Substream 0 is `seeded` itself.
RandomStream substream(const RandomStream& seeded, std::uint64_t index);

/// year, month, day, UTC offset (min), hour, minute, second, millisecond of the local clock.
using DateTimeValues = std::array<int, 8>;
DateTimeValues readDateTimeValues();
/// The program's seeding rule: 100 * second + millisecond / 7 (0..6042).
std::uint32_t seedValueFromClock(const DateTimeValues& values);
/// Seeds both entries of `seed` from the clock, or with `fixedSeed` when it is given (--seed),
/// and sets `rng` from them.
void seedFromClock(RandomStream& rng, std::span<std::uint32_t> seed,
                   std::optional<std::uint32_t> fixedSeed);
