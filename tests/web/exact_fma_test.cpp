// The page's fused multiply-add from plain double operations against the C library's std::fma
// (one rounding, done by the processor or exactly in software), bit for bit, where rounding is
// hardest: operands of few significant bits, whose exact results often fall on a tie between two
// doubles, and addends that cancel the product's leading bits.
#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>

#include "web/exact_fma.h"

namespace {

/// A double of `bits` significant bits (1 to 53), with a random sign and the exponent 2^exponent.
double shortMantissa(std::mt19937_64& engine, int bits, int exponent)
{
    const std::uint64_t mantissa = (engine() >> (64 - bits)) | (1ull << (bits - 1));
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - (bits - 1));
    return (engine() & 1u) != 0 ? -value : value;
}

TEST(ExactFma, AgreesWithStdFmaBitForBit)
{
    std::mt19937_64 engine(20261216);
    std::uniform_int_distribution<int> bitCount(1, 53);
    std::uniform_int_distribution<int> exponent(-60, 60);
    std::uniform_int_distribution<int> offset(-110, 10);
    long long differing = 0;
    long long cases = 0;
    const auto check = [&](double a, double b, double c) {
        ++cases;
        const double expected = std::fma(a, b, c);
        const double got = exact_fma::fma(a, b, c);
        if (std::bit_cast<std::uint64_t>(expected) != std::bit_cast<std::uint64_t>(got)) {
            if (++differing <= 5)
                ADD_FAILURE() << std::hexfloat << a << " * " << b << " + " << c << ": " << got
                              << " instead of " << expected;
        }
    };
    for (int i = 0; i < 2000000; ++i) {
        const double a = shortMantissa(engine, bitCount(engine), exponent(engine));
        const double b = shortMantissa(engine, bitCount(engine), exponent(engine));
        const double product = a * b;
        const int productExponent = std::ilogb(product);
        // An addend of any size below the product's, or just above it.
        check(a, b, shortMantissa(engine, bitCount(engine), productExponent + offset(engine)));
        // An addend that cancels the rounded product, or misses it by one unit in its last place:
        // the answer is then the product's rounding error, or nearly.
        check(a, b, -product);
        check(a, b, std::nextafter(-product, (engine() & 1u) != 0 ? INFINITY : -INFINITY));
    }
    // The sine and cosine polynomials' own ranges: full mantissas, small arguments.
    std::uniform_real_distribution<double> argument(-0.8, 0.8);
    for (int i = 0; i < 1000000; ++i) {
        const double x = argument(engine);
        check(x * x, 0x1.99343027bf8c3p-16, 0x1.55553e1068f19p-5);
        check(x * x * x, -0x1.555545995a603p-3, x);
    }
    EXPECT_EQ(differing, 0) << "of " << cases;
    // By hand: 1 + 2^-30 squared is 1 + 2^-29 + 2^-60; take 1 away and nothing rounds.
    EXPECT_EQ(exact_fma::fma(1.0 + 0x1p-30, 1.0 + 0x1p-30, -1.0), 0x1p-29 + 0x1p-60);
    // The same less the rounded product: only the 2^-60 the product lost is left.
    EXPECT_EQ(exact_fma::fma(1.0 + 0x1p-30, 1.0 + 0x1p-30, -(1.0 + 0x1p-29)), 0x1p-60);
}

}  // namespace
