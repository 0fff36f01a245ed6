// The page's written-out single-precision functions (src/web/glibc_*.h) against the C library of
// the native build, on a spread of inputs through every exponent and sign: the page must give the
// native program's answers. tools/libm-compare checks all 2^32 inputs in WebAssembly.
#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>

#include "web/glibc_atanf.h"
#include "web/glibc_log1pf.h"
#include "web/glibc_sincosf.h"

namespace {

/// Inputs whose written-out result differs from the library's, among about a million spread over
/// all bit patterns (NaNs of any payload count as one answer).
template <typename Library, typename Written> int differences(Library library, Written written)
{
    int count = 0;
    for (std::uint64_t bits = 0; bits < (1ull << 32); bits += 4093) {
        const float x = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        const float a = library(x), b = written(x);
        if (std::bit_cast<std::uint32_t>(a) != std::bit_cast<std::uint32_t>(b) &&
            !(std::isnan(a) && std::isnan(b))) {
            ++count;
        }
    }
    return count;
}

TEST(GlibcMath, AtanAndLog1pGiveTheLibrarysAnswers)
{
    EXPECT_EQ(differences([](float x) { return std::atan(x); }, glibc_atanf::atanf), 0);
    EXPECT_EQ(differences([](float x) { return std::log1p(x); }, glibc_log1pf::log1pf), 0);
}

TEST(GlibcMath, SineAndCosineGiveTheLibrarysAnswersOnACpuWithFma)
{
#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__))
    // glibc takes its FMA build of sinf and cosf where the processor has FMA, and the written-out
    // functions fuse as that build does.
    if (!__builtin_cpu_supports("fma"))
        GTEST_SKIP() << "this processor has no FMA: glibc uses its other sinf";
#endif
    EXPECT_EQ(differences([](float x) { return std::sin(x); }, glibc_sincosf::sinf), 0);
    EXPECT_EQ(differences([](float x) { return std::cos(x); }, glibc_sincosf::cosf), 0);
    // Values by hand: the quadrants, a large argument and the edges.
    EXPECT_EQ(glibc_sincosf::sinf(0.0f), 0.0f);
    EXPECT_EQ(glibc_sincosf::cosf(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(glibc_sincosf::sinf(1.5707964f), 1.0f);
    EXPECT_FLOAT_EQ(glibc_sincosf::cosf(3.1415927f), -1.0f);
    EXPECT_TRUE(std::isnan(glibc_sincosf::sinf(INFINITY)));
}

}  // namespace
