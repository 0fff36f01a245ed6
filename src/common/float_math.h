// float_math.h: the program's own elementary functions, the ones the physics calls. They are
// built from IEEE-754 additions, multiplications, divisions, square roots and conversions
// only, with no call into the C library, and compiled without contraction: every IEEE-754
// machine gives the same bits for the same input, with or without fused multiply-add, natively
// and in WebAssembly. So one deck and one seed give one answer wherever the program runs.
//
// The single-precision functions compute in double precision from an exact argument reduction
// and round once at the end: their results are within 1 ulp of the exact value (nearly always
// the correctly rounded one). The double-precision ones, for the particle sizes, are within a
// few ulps (tests/common/float_math_test.cpp states each bound and checks it).
// tools/float-math/ holds the script that computes their coefficients and a checker that runs
// through every float input in [0, 1).
//
// The methods are the textbook ones. Logarithm and exponential are table-driven (P. T. P. Tang,
// "Table-driven implementation of the exponential function in IEEE floating-point arithmetic",
// ACM TOMS 15 (1989) 144-157, and "... of the logarithm function", ACM TOMS 16 (1990) 378-400):
// the argument is reduced to a short interval around one of a few dozen table points and a
// polynomial of low degree does the rest. Sine and cosine reduce the angle by multiples of pi/2,
// in three pieces of pi/2 where the multiple is small (Cody and Waite), bit by bit from the
// binary expansion of 2/pi where it is not (Payne and Hanek). The arc tangent subtracts the
// nearest of nine table angles. The complementary error function is e^(-x^2) times a slowly
// varying factor, fitted piece by piece. Every coefficient and table value comes from
// tools/float-math/make_constants.py.
//
// The functions of the innermost loops (log, pow, exp, the sines and cosines) are defined here,
// inline, so that the compiler can interleave a step's calls; the others live in
// float_math.cpp. Every file that includes this header must be compiled with -ffp-contract=off
// (as the whole build is): the order of the operations below is part of the results.
#pragma once

#include <bit>
#include <cfloat>
#include <cstdint>
#include <limits>

#include "common/float_math_constants.h"

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the functions need IEEE-754 single and double precision");
static_assert(FLT_EVAL_METHOD == 0,
              "float and double operations must round to their own precision, not a wider one");

namespace fmath {

/// The sine and cosine of one angle.
struct SinCos {
    float sin = 0.0f;
    float cos = 1.0f;
};

/// Natural logarithm: -inf at 0, NaN below 0.
float log(float x);
/// log(1 + x), accurate for small x as well: -inf at -1, NaN below -1.
float log1p(float x);
/// e^x: +inf above about 88.72, 0 below about -103.97.
float exp(float x);
/// e^x - 1, accurate for small x as well.
float expm1(float x);
/// x^y with the C library's special values (pow(x, 0) = 1, a negative x needs a whole y, ...).
float pow(float x, float y);

/// ln x in double precision, as log and pow work it out inside: for every positive x, +0, +inf
/// and NaN, log(x) == static_cast<float>(logWide(x)) and pow(x, y) == powOfLog(logWide(x), y),
/// bit for bit. A caller that raises one x to several powers takes its logarithm once.
double logWide(float x);
/// x^y from logX = logWide(x).
float powOfLog(double logX, float y);

/// Arc tangent, in [-pi/2, pi/2]; atan(-0) = -0.
float atan(float x);
/// Arc cosine of x in [-1, 1], in [0, pi]; NaN outside.
float acos(float x);

/// Sine and cosine of an angle in radians; any finite angle is reduced exactly.
float sin(float x);
float cos(float x);
/// sin(x) and cos(x) of an angle in radians, the same values as the two functions give.
SinCos sinCos(float x);
/// sin(2 pi u) and cos(2 pi u) for a fraction u of a full turn (an azimuth drawn as 2 pi times a
/// uniform number): the reduction to a quarter turn is exact, and quarter turns give exact
/// zeros and ones.
SinCos sinCosTurn(float u);
float sinTurn(float u);
float cosTurn(float u);

/// Double precision, for the log-normal particle sizes.
double log(double x);
double log1p(double x);
double exp(double x);
/// The complementary error function 1 - erf(x), accurate far into the upper tail.
double erfc(double x);

// ---- What the inline functions are made of ------------------------------------------------

namespace detail {

namespace k = fmath::constants;

inline constexpr float floatInfinity = std::numeric_limits<float>::infinity();
inline constexpr float floatNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr double doubleInfinity = std::numeric_limits<double>::infinity();
inline constexpr double doubleNaN = std::numeric_limits<double>::quiet_NaN();

/// x rounded to the nearest integer (halves to even), for |x| < 2^51: adding 1.5 * 2^52 leaves
/// no fraction bits, and subtracting it again is exact.
inline double nearestInteger(double x)
{
    constexpr double shift = 0x1.8p52;
    return (x + shift) - shift;
}

inline double absolute(double x) { return x < 0.0 ? -x : x; }
inline float absolute(float x) { return x < 0.0f ? -x : x; }

/// True for a positive, finite float (subnormal too): bits 1 to 0x7f7fffff.
inline bool positiveFinite(float x) { return std::bit_cast<std::uint32_t>(x) - 1u < 0x7f7fffffu; }

/// ln x to about 2^-46 relative for a positive, finite, normal float x: the logarithm of log
/// and pow. x = 2^e m with m in [1, 2) straight from the bits; the top six bits of the mantissa
/// pick the table point c, and m - c is exact (c has 8 bits and lies within 1/64). `bias` is
/// 127, or 127 + 24 for a subnormal x given as 2^24 x.
inline double logOfNormalFloat(std::uint32_t bits, int bias)
{
    const int e = static_cast<int>(bits >> 23) - bias;
    const std::uint32_t i = (bits >> 17) & 63u;
    const double m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u);
    const double u = (m - k::logFloatCentre[i]) * k::logFloatInverse[i];
    const double z = u * u;
    const double high = (k::logFloat[2] + k::logFloat[3] * u) + k::logFloat[4] * z;
    const double p = u + z * ((k::logFloat[0] + k::logFloat[1] * u) + z * high);
    // For m in the last 64th and e = -1, e ln2 + log 2 is exactly 0.
    return (static_cast<double>(e) * k::ln2 + k::logFloatCentreLog[i]) + p;
}

/// The same for every positive, finite float.
inline double logOfFloat(float x)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    if (bits < 0x00800000u)  // subnormal: 2^24 x is a normal float
        return logOfNormalFloat(std::bit_cast<std::uint32_t>(x * 0x1p24f), 127 + 24);
    return logOfNormalFloat(bits, 127);
}

/// e^r - 1 for |r| <= ln2/128, to about 2^-47 relative to e^r.
inline double expm1Short(double r)
{
    const double z = r * r;
    return r + z * ((k::expShort[0] + k::expShort[1] * r) + k::expShort[2] * z);
}

/// e^x to about 2^-47 relative, for -160 <= x <= 150: the exponential of the single-precision
/// functions (exp, expm1, pow).
inline double expShort(double x)
{
    // x = n ln2/64 + r with one rounded product (its error, below 2^-46 here, is as small as
    // the polynomial's), n = 64 m + j.
    constexpr double shift = 0x1.8p52;
    const double shifted = x * k::expScale + shift;
    const double n = shifted - shift;
    const auto whole = static_cast<std::int32_t>(std::bit_cast<std::uint64_t>(shifted));
    const double p = expm1Short(x - n * k::expStep);
    // 2^m 2^(j/64) by adding m to the exponent field of the table's 2^(j/64) (no overflow:
    // |m| stays below 250).
    const double scaled = std::bit_cast<double>(
        std::bit_cast<std::uint64_t>(k::expTableHigh[whole & 63]) +
        (static_cast<std::uint64_t>(static_cast<std::int64_t>(whole >> 6)) << 52));
    return scaled + scaled * p;
}

/// An angle as q quarter turns plus r radians, |r| <= pi/4 (a little more after rounding).
struct Quadrant {
    int q = 0;  // 0 to 3
    double r = 0.0;
};

/// For |x| >= 2^20 (float_math.cpp).
Quadrant reduceLargeAngle(float x);

/// A finite angle in radians. Below 2^20 in magnitude, n = x (2/pi) rounded is below 2^20 and
/// pi/2 is subtracted n times in three pieces of 33, 33 and 53 bits: the first product and the
/// first difference are exact, the other two products are added first (their sum is far
/// smaller than the difference, whose rounding then dominates).
inline Quadrant reduceAngle(float x)
{
    const double d = x;
    if (!(absolute(d) < 0x1p20)) return reduceLargeAngle(x);
    const double n = nearestInteger(d * k::twoOverPi);
    Quadrant reduced;
    reduced.q = static_cast<int>(n) & 3;
    reduced.r = (d - n * k::halfPi1) - (n * k::halfPi2 + n * k::halfPi3);
    return reduced;
}

/// A finite fraction u of a full turn: 4u quarter turns, exact in double, split into the
/// nearest whole number and a remainder of at most half a quarter turn, both exact.
inline Quadrant reduceTurn(float u)
{
    const double quarters = 4.0 * static_cast<double>(u);
    Quadrant reduced;
    // From 2^49 on, u is an even whole number: a whole number of turns.
    if (!(absolute(quarters) < 0x1p51)) return reduced;
    const double n = nearestInteger(quarters);
    reduced.q = static_cast<int>(static_cast<std::int64_t>(n) & 3);
    reduced.r = (quarters - n) * k::halfPi;
    return reduced;
}

// The two polynomials in z = r^2 by Estrin's scheme (pairs of terms, then pairs of pairs): the
// azimuth of a scattered electron waits for them, and the pairs do not wait for each other.
inline double sinPolynomial(double r, double z, double z2)
{
    const auto& c = k::sinPolynomial;
    const double tail = (c[0] + c[1] * z) + z2 * (c[2] + c[3] * z);
    return r + (r * z) * tail;
}

inline double cosPolynomial(double z, double z2)
{
    const auto& c = k::cosPolynomial;
    const double tail = (c[0] + c[1] * z) + z2 * (c[2] + c[3] * z);
    return (1.0 - 0.5 * z) + z2 * tail;
}

/// sin and cos of q pi/2 + r. The quadrant picks and signs the two polynomials by bit masks:
/// it is as good as random for the azimuths, and a branch on it would be mispredicted often.
inline fmath::SinCos sinCosOf(const Quadrant& angle)
{
    const double z = angle.r * angle.r;
    const double z2 = z * z;
    const std::uint64_t s = std::bit_cast<std::uint64_t>(sinPolynomial(angle.r, z, z2));
    const std::uint64_t c = std::bit_cast<std::uint64_t>(cosPolynomial(z, z2));
    // sin(q pi/2 + r) is sin r, cos r, -sin r, -cos r for q = 0, 1, 2, 3; cos(q pi/2 + r) is
    // sin((q + 1) pi/2 + r).
    const auto q = static_cast<std::uint64_t>(angle.q);
    const std::uint64_t swap = 0u - (q & 1u);  // all ones for odd q
    const std::uint64_t sine = ((s & ~swap) | (c & swap)) ^ ((q & 2u) << 62);
    const std::uint64_t cosine = ((c & ~swap) | (s & swap)) ^ (((q + 1u) & 2u) << 62);
    fmath::SinCos result;
    result.sin = static_cast<float>(std::bit_cast<double>(sine));
    result.cos = static_cast<float>(std::bit_cast<double>(cosine));
    return result;
}

/// The rarer cases, out of line (float_math.cpp): log of zero, a negative x, inf or NaN; e^t
/// for |t| >= 88 or NaN; pow of an x that is not positive and finite.
float logSpecial(float x);
float expLarge(double t);
float powSpecial(float x, float y);

}  // namespace detail

// ---- The inline functions ---------------------------------------------------------------------

inline double logWide(float x)
{
    if (detail::positiveFinite(x)) return detail::logOfFloat(x);
    return static_cast<double>(detail::logSpecial(x));
}

inline float log(float x)
{
    if (detail::positiveFinite(x)) return static_cast<float>(detail::logOfFloat(x));
    return detail::logSpecial(x);
}

inline float powOfLog(double logX, float y)
{
    if (y == 0.0f || logX == 0.0) return 1.0f;
    const double t = static_cast<double>(y) * logX;
    if (detail::absolute(t) < 88.0) return static_cast<float>(detail::expShort(t));
    return detail::expLarge(t);
}

inline float pow(float x, float y)
{
    // The common case, a positive and finite x: x^y = e^(y ln x).
    if (detail::positiveFinite(x)) return powOfLog(detail::logOfFloat(x), y);
    return detail::powSpecial(x, y);
}

inline float exp(float x)
{
    if (detail::absolute(x) < 88.0f) return static_cast<float>(detail::expShort(x));
    return detail::expLarge(static_cast<double>(x));
}

inline SinCos sinCos(float x)
{
    if (x - x != 0.0f) return {detail::floatNaN, detail::floatNaN};  // inf or NaN
    if (x == 0.0f) return {x, 1.0f};                                 // keeps the sign of zero
    return detail::sinCosOf(detail::reduceAngle(x));
}

inline float sin(float x) { return sinCos(x).sin; }

inline float cos(float x) { return sinCos(x).cos; }

inline SinCos sinCosTurn(float u)
{
    if (u - u != 0.0f) return {detail::floatNaN, detail::floatNaN};
    if (u == 0.0f) return {u, 1.0f};
    return detail::sinCosOf(detail::reduceTurn(u));
}

inline float sinTurn(float u) { return sinCosTurn(u).sin; }

inline float cosTurn(float u) { return sinCosTurn(u).cos; }

}  // namespace fmath
