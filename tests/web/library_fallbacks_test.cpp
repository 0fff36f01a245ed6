// The WebAssembly build's number conversions against the C++ library's own, value for value.
#include <bit>
#include <cfloat>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "web/library_fallbacks.h"

namespace {

// Reference text from std::to_chars with no format or precision, which gives the shortest form
// that reads back to the same value. A failing call becomes the word "error", so a failure on both
// sides still compares equal.
template <typename F> std::string libraryShortest(F value)
{
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : "error";
}

// Same shape as libraryShortest but through the fallback, so the two strings compare directly.
template <typename F> std::string fallbackShortest(F value)
{
    char buffer[400];
    const auto [end, ec] = charconvFallback::toCharsShortest(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : "error";
}

/// Values where shortest printing goes wrong most easily: powers of two (a lopsided interval),
/// the ends of the range, subnormals, whole numbers around the mantissa's limit, and the
/// switch between fixed and scientific notation.
template <typename F> std::vector<F> awkwardValues()
{
    // For double these float literals are widened, not reparsed: 0.1f becomes
    // 0.100000001490116..., so the double run prints float values at double precision. 16777216 is
    // 2^24, where float's spacing becomes 2, so 16777217.0f rounds to 16777216.
    std::vector<F> values = {0.1f,  0.3f,      1.0f / 3.0f, 5.486f,         1e-5f,       1e-4f,
                             1e-3f, 123456.0f, 1234567.0f,  16777216.0f,    16777217.0f, 1e10f,
                             1e15f, 1e16f,     1e21f,       1e22f,          1e23f,       3e38f,
                             2.5f,  100.0f,    1e7f,        123456789012.0f};
    values.push_back(std::numeric_limits<F>::max());
    values.push_back(std::numeric_limits<F>::min());
    values.push_back(std::numeric_limits<F>::denorm_min());
    values.push_back(std::numeric_limits<F>::epsilon());
    // For float this runs e from -155 through 127. Below 2^-149, the smallest subnormal, ldexp
    // gives 0, so the lowest steps only add zeros. For double every step from 2^-1051 upward is a
    // nonzero subnormal or normal value.
    for (int e = std::numeric_limits<F>::min_exponent - 30;
         e < std::numeric_limits<F>::max_exponent; ++e) {
        values.push_back(std::ldexp(F(1), e));
        // The neighbour below a normal power of two lies where the gap under the value is half the
        // gap above it, which is the lopsided case. For a subnormal power it is an ordinary
        // neighbouring subnormal.
        values.push_back(std::nextafter(std::ldexp(F(1), e), F(0)));
    }
    return values;
}

TEST(CharconvFallback, ShortestFloatAndDoubleTextsAreTheLibrarys)
{
    for (float v : awkwardValues<float>()) {
        // On failure the bit pattern is printed so the exact value can be rebuilt.
        ASSERT_EQ(fallbackShortest(v), libraryShortest(v)) << std::bit_cast<std::uint32_t>(v);
        ASSERT_EQ(fallbackShortest(-v), libraryShortest(-v));
    }
    for (double v : awkwardValues<double>())
        ASSERT_EQ(fallbackShortest(v), libraryShortest(v)) << v;
    // Signed zeros and infinities are checked on their own, so the sign and the spelling of
    // infinity are compared too.
    for (float v : {0.0f, -0.0f, INFINITY, -INFINITY})
        EXPECT_EQ(fallbackShortest(v), libraryShortest(v));

    // Random bit patterns cover every exponent; a fixed seed keeps the run the same.
    std::mt19937_64 bits(20240601);
    // Raw 32-bit patterns reach every exponent equally. About one in 256 has the all-ones exponent
    // (infinity or NaN) and is skipped.
    for (int i = 0; i < 60000; ++i) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits()));
        if (!std::isfinite(f)) continue;
        ASSERT_EQ(fallbackShortest(f), libraryShortest(f)) << std::bit_cast<std::uint32_t>(f);
    }
    for (int i = 0; i < 30000; ++i) {
        // All 64 bits of a draw form the double; about one in 2048 such patterns is non-finite.
        const double d = std::bit_cast<double>(bits());
        if (!std::isfinite(d)) continue;
        ASSERT_EQ(fallbackShortest(d), libraryShortest(d)) << std::bit_cast<std::uint64_t>(d);
    }
    // Values of the size a report prints: energies, counts, fractions.
    std::uniform_real_distribution<float> report(0.0f, 10000.0f);
    for (int i = 0; i < 30000; ++i) {
        // Uniform floats in [0, 10000) mostly have four integer digits plus a fraction, the
        // everyday fixed-notation range.
        const float f = report(bits);
        ASSERT_EQ(fallbackShortest(f), libraryShortest(f)) << std::bit_cast<std::uint32_t>(f);
    }
}

// The shortest digits in fixed notation whatever the size, as an xsd:duration's seconds need.
TEST(CharconvFallback, ShortestFixedTextsAreTheLibrarys)
{
    // The generic lambda serves both float and double. The fallback's extra true asks for shortest
    // digits in fixed notation, matched against to_chars with chars_format::fixed and no
    // precision. 400 bytes hold the longest case: double max in fixed notation has 309 integer
    // digits, and denorm_min needs about 326 characters.
    const auto both = [](auto v) {
        char a[400];
        char b[400];
        const auto lib = std::to_chars(a, a + sizeof a, v, std::chars_format::fixed);
        const auto ours = charconvFallback::toCharsShortest(b, b + sizeof b, v, true);
        const std::string libText = lib.ec == std::errc() ? std::string(a, lib.ptr) : "error";
        const std::string ourText = ours.ec == std::errc() ? std::string(b, ours.ptr) : "error";
        return std::pair{ourText, libText};
    };
    for (float v : awkwardValues<float>()) {
        const auto [ours, lib] = both(v);
        ASSERT_EQ(ours, lib) << std::bit_cast<std::uint32_t>(v);
    }
    for (double v : awkwardValues<double>()) {
        const auto [ours, lib] = both(v);
        ASSERT_EQ(ours, lib) << v;
    }
    // These are checked with EXPECT rather than ASSERT, so every mismatch among them is reported,
    // not only the first.
    for (double v : {400000.0, 500000.0, 0.5, 29.275, 1e-7, 86400.25}) {
        const auto [ours, lib] = both(v);
        EXPECT_EQ(ours, lib) << v;
    }
}

TEST(CharconvFallback, FixedFieldsRoundAsTheLibrary)
{
    // Unlike the lambda above, this one returns the library's text first; the structured binding
    // below names the two in that order.
    const auto both = [](float v, int decimals) {
        char a[400];
        char b[400];
        const auto library = std::to_chars(a, a + sizeof a, v, std::chars_format::fixed, decimals);
        const auto fallback = charconvFallback::toCharsFixed(b, b + sizeof b, v, decimals);
        return std::pair{std::string(a, library.ptr), std::string(b, fallback.ptr)};
    };
    // Exact ties (0.125, 2.5) round to even; -0 keeps its sign; a 3e38 field is wide.
    for (float v : {0.125f, 0.375f, 2.5f, 3.5f, -0.0f, -0.004f, 5485.5557f, 3e38f, 1e-30f, 0.05f}) {
        // Every precision from 0 to 9 is tried for each value. For example, 0.125f at 2 decimals
        // is an exact tie between 0.12 and 0.13, and -0.004f at 2 decimals must give "-0.00".
        for (int decimals = 0; decimals <= 9; ++decimals) {
            const auto [library, fallback] = both(v, decimals);
            ASSERT_EQ(fallback, library) << v << " " << decimals;
        }
    }
    std::mt19937 bits(7);
    std::uniform_real_distribution<float> values(-1e6f, 1e6f);
    for (int i = 0; i < 100000; ++i) {
        // Dividing by 2^(i % 20) spreads the magnitudes downward by up to 2^19 (1e6 / 2^19 is
        // about 1.9), and i % 7 varies the precision from 0 to 6.
        const float v = values(bits) / static_cast<float>(1 << (i % 20));
        const auto [library, fallback] = both(v, i % 7);
        ASSERT_EQ(fallback, library) << v;
    }
    // "12345.00" needs eight characters, twice this four-byte buffer, so the fallback must report
    // value_too_large.
    char small[4];
    EXPECT_EQ(charconvFallback::toCharsFixed(small, small + sizeof small, 12345.0f, 2).ec,
              std::errc::value_too_large);
}

TEST(CharconvFallback, ReadsWhatTheLibraryReadsAndStopsWhereItStops)
{
    // Tokens at the reader's edges. Partial matches such as "1.5x" and "1e" must stop before the
    // unmatched part, at offsets 3 and 1. Forms that from_chars rejects include "+1", " 1" and "".
    // "1e39" overflows float but not double, and some tokens carry NaN payloads.
    const char* tokens[] = {"1.5",
                            "-0",
                            "0",
                            "5.486",
                            "1e38",
                            "3.4028236e38",
                            "1e39",
                            "-1e39",
                            "1e-45",
                            "1e-46",
                            "1e-40",
                            "0e999",
                            "1.5x",
                            "1e",
                            "1e+",
                            "1E-3",
                            ".5",
                            "5.",
                            "+1",
                            " 1",
                            "",
                            "-",
                            ".",
                            "inf",
                            "-Infinity",
                            "INFx",
                            "nan",
                            "nan(12)",
                            "nan(",
                            "0x10",
                            "1d3",
                            "00012.50e1",
                            "123456789012345678901234567890",
                            "0.000000000000000000000000000000000000000000001"};
    // Copying each token into a std::string gives a range whose end is its length, with no
    // terminator counted.
    for (const std::string token : tokens) {
        for (int type = 0; type < 2; ++type) {
            const char* first = token.data();
            const char* last = first + token.size();
            if (type == 0) {
                // Both values start at 7 because from_chars leaves the value untouched on error,
                // so the bit comparison also checks that the fallback writes nothing when it
                // fails.
                float a = 7.0f;
                float b = 7.0f;
                const auto library = std::from_chars(first, last, a);
                const auto fallback = charconvFallback::fromChars(first, last, b);
                // Offsets from the start are compared instead of raw pointers, so a failure prints
                // readable numbers; "0x10", for instance, must stop after the "0".
                EXPECT_EQ(fallback.ptr - first, library.ptr - first) << '"' << token << '"';
                EXPECT_EQ(fallback.ec, library.ec) << '"' << token << '"';
                // NaN results are not compared bit for bit, since a payload such as "nan(12)" may
                // come out differently; ptr and ec are still checked.
                if (!std::isnan(a)) {
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(b), std::bit_cast<std::uint32_t>(a))
                        << token;
                }
            } else {
                // The double pass repeats the float checks with 64-bit patterns, so here "1e39"
                // must read successfully, while the float pass expects result_out_of_range.
                double a = 7.0;
                double b = 7.0;
                const auto library = std::from_chars(first, last, a);
                const auto fallback = charconvFallback::fromChars(first, last, b);
                EXPECT_EQ(fallback.ptr - first, library.ptr - first) << '"' << token << '"';
                EXPECT_EQ(fallback.ec, library.ec) << '"' << token << '"';
                if (!std::isnan(a)) {
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(b), std::bit_cast<std::uint64_t>(a))
                        << token;
                }
            }
        }
    }
}

}  // namespace
