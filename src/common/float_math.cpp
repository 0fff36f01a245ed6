// float_math.cpp: the program's own elementary functions (float_math.h) that are not inline:
// the rarer cases of the inline ones, log1p, expm1, atan, acos, and the double-precision
// functions of the particle sizes. Compiled, as everything, with -ffp-contract=off.
#include "common/float_math.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "common/float_math_constants.h"

namespace {

using namespace fmath::detail;
/// The least double that rounds to +inf as a float: halfway between FLT_MAX and 2^128.
constexpr double floatOverflow = 0x1.ffffffp127;

/// 2^n for -1022 <= n <= 1023, from its bits.
inline double powerOfTwo(int n)
{
    return std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52);
}

/// A double rounded to float, +inf where it rounds beyond the largest float (the conversion
/// alone would be outside the range C++ defines it for).
inline float toFloat(double x)
{
    if (x >= floatOverflow) return floatInfinity;
    if (x <= -floatOverflow) return -floatInfinity;
    return static_cast<float>(x);
}

/// c[0] + c[1] x + c[2] x^2 + ... by Horner's rule.
template <std::size_t N> inline double polynomial(const double (&c)[N], double x)
{
    double sum = c[N - 1];
    for (std::size_t i = N - 1; i-- > 0;) sum = sum * x + c[i];
    return sum;
}

/// hi + lo = a * b exactly (Dekker's product, with Veltkamp's splitting of each factor into
/// two halves of 26 bits whose products are exact). No overflow for |a|, |b| < 2^995.
inline void exactProduct(double a, double b, double& hi, double& lo)
{
    constexpr double splitter = 134217729.0;  // 2^27 + 1
    hi = a * b;
    const double ta = splitter * a;
    const double aHigh = ta - (ta - a);
    const double aLow = a - aHigh;
    const double tb = splitter * b;
    const double bHigh = tb - (tb - b);
    const double bLow = b - bHigh;
    lo = ((aHigh * bHigh - hi) + aHigh * bLow + aLow * bHigh) + aLow * bLow;
}

/// s + e = a + b exactly, s = a + b rounded (Knuth's two-sum).
inline void exactSum(double a, double b, double& s, double& e)
{
    s = a + b;
    const double bVirtual = s - a;
    const double aVirtual = s - bVirtual;
    e = (a - aVirtual) + (b - bVirtual);
}

// ---- Logarithm --------------------------------------------------------------------------

/// x = 2^e m with m in [0.75, 1.5), the table point c = 1 + k/64 nearest to m, and
/// (m - c) 64, exact, for a positive, finite, normal double x. log(1 + u) with u = (m - c) / c
/// = (m - c) 64 / (64 + k) is what remains of log x after e ln2 + log c.
struct LogReduction {
    int e = 0;
    int index = 0;  // k + 16, into the tables
    double difference = 0.0;
};

inline LogReduction reduceLog(double x)
{
    // Subtracting the bits of 0.75 leaves e = floor(log2(x / 0.75)) in the exponent field (the
    // borrow of a mantissa below 0.75's takes one off); taking e back off x's exponent leaves m.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    constexpr std::uint64_t threeQuarters = 0x3fe8000000000000u;
    const auto e = static_cast<std::int64_t>(bits - threeQuarters) >> 52;
    const double m = std::bit_cast<double>(bits - (static_cast<std::uint64_t>(e) << 52));
    // (m - 1) 64 is exact, its nearest whole number k comes out of the shift in the low bits,
    // and the difference of the two is exact.
    constexpr double shift = 0x1.8p52;
    const double t = (m - 1.0) * 64.0;
    const double shifted = t + shift;
    LogReduction reduced;
    reduced.e = static_cast<int>(e);
    reduced.index = static_cast<std::int32_t>(std::bit_cast<std::uint64_t>(shifted)) + 16;
    reduced.difference = t - (shifted - shift);
    return reduced;
}

/// log(1 + u) for |u| <= 1/96 to about 2^-46 relative, with the terms grouped in pairs so that
/// they do not wait for each other.
inline double log1pShort(double u)
{
    const double z = u * u;
    const double high = (k::logShort[2] + k::logShort[3] * u) + k::logShort[4] * z;
    return u + z * ((k::logShort[0] + k::logShort[1] * u) + z * high);
}

/// ln x to about 2^-46 relative, for a positive, finite, normal double x (log1p's 1 + x).
double logShort(double x)
{
    const LogReduction reduced = reduceLog(x);
    const double u = reduced.difference * k::logInverse[reduced.index];
    return (static_cast<double>(reduced.e) * k::ln2 + k::logCentreHigh[reduced.index]) +
           log1pShort(u);
}

/// log(1 + u) - u for |u| <= 1/96, to about 2^-62 relative to log(1 + u).
inline double log1pLongTail(double u) { return u * u * (-0.5 + u * polynomial(k::logLong, u)); }

// ---- Exponential ------------------------------------------------------------------------

/// x = (64 m + j) ln2/64 + r with |r| <= ln2/128 (a little more after rounding).
struct ExpReduction {
    int m = 0;
    int j = 0;
    double r = 0.0;
};

/// For |x| < 2^17 ln2/64 (about 1419).
inline ExpReduction reduceExp(double x)
{
    constexpr double shift = 0x1.8p52;
    const double shifted = x * k::expScale + shift;  // n = x 64/ln2 rounded, in the low bits
    const double n = shifted - shift;
    const auto whole = static_cast<std::int32_t>(std::bit_cast<std::uint64_t>(shifted));
    ExpReduction reduced;
    reduced.j = whole & 63;
    reduced.m = whole >> 6;  // rounds down: j is the remainder of a floored division
    // n expStepHigh is exact and x - n expStepHigh too (the two are within a factor of two).
    reduced.r = (x - n * k::expStepHigh) - n * k::expStepLow;
    return reduced;
}

// ---- Arc tangent --------------------------------------------------------------------------

/// atan a for a >= 0 (+inf too), to about 2^-50: for a above 1 as pi/2 - atan(1/a); below, as
/// atan c + atan((a - c) / (1 + a c)) with c = k/8 nearest to a.
double atanOfPositive(double a)
{
    const bool inverted = a > 1.0;
    const double b = inverted ? 1.0 / a : a;
    const double kd = nearestInteger(b * 8.0);
    const double c = kd * 0.125;
    const double t = (b - c) / (1.0 + b * c);  // b - c is exact
    const double z = t * t;
    const double angle =
        k::atanCentre[static_cast<int>(kd)] + (t + t * z * polynomial(k::atanPolynomial, z));
    return inverted ? k::halfPi - angle : angle;
}

// ---- Complementary error function ------------------------------------------------------------

/// erfc a for a >= 1/2.
double erfcTail(double a)
{
    if (!(a < k::erfcLast)) return 0.0;
    std::size_t i = std::size(k::erfcPieces) - 1;
    while (a < k::erfcPieces[i].from) --i;
    const k::ErfcPiece& piece = k::erfcPieces[i];
    const double v = piece.variable == 0 ? a : piece.variable == 1 ? 1.0 / a : 1.0 / (a * a);
    const double t = (v - piece.middle) * piece.inverseHalf;
    double g = k::erfcCoefficients[piece.last];
    for (int j = piece.last; j-- > piece.first;) g = g * t + k::erfcCoefficients[j];
    // e^(-a^2) from a^2 = hi + lo exactly: e^-hi (1 - lo), lo being below 2^-43.
    double hi, lo;
    exactProduct(a, a, hi, lo);
    const double e = fmath::exp(-hi);
    return ((e - e * lo) * g) / a;
}

}  // namespace

// ---- The rarer cases of the inline functions ---------------------------------------------

float fmath::detail::logSpecial(float x)
{
    if (x == 0.0f) return -floatInfinity;
    return x == floatInfinity || x != x ? x : floatNaN;
}

float fmath::detail::expLarge(double t)
{
    if (t != t) return floatNaN;
    if (t > 89.0) return floatInfinity;  // beyond ln(FLT_MAX), about 88.72
    if (t < -104.0) return 0.0f;         // below half the least subnormal
    return toFloat(expShort(t));
}

float fmath::detail::powSpecial(float x, float y)
{
    if (y == 0.0f) return 1.0f;
    if (x != x || y != y) return floatNaN;
    // A negative x (or -0, -inf) needs a whole y; an odd one keeps the sign.
    bool negative = false;
    if (std::bit_cast<std::uint32_t>(x) >> 31 != 0) {
        const float ay = absolute(y);
        bool whole = true;
        bool odd = false;
        if (ay < 0x1p24f) {  // from 2^24 on every float is an even whole number
            const auto n = static_cast<std::int32_t>(ay);
            whole = static_cast<float>(n) == ay;
            odd = (n & 1) != 0;
        }
        if (!whole && x != 0.0f && x != -floatInfinity) return floatNaN;
        negative = whole && odd;
        x = -x;
    }
    float result;
    if (x == 0.0f) {
        result = y > 0.0f ? 0.0f : floatInfinity;
    } else if (x == floatInfinity) {
        result = y > 0.0f ? floatInfinity : 0.0f;
    } else {
        result = powOfLog(logOfFloat(x), y);
    }
    return negative ? -result : result;
}

/// For |x| >= 2^20: x (2/pi) modulo 4 from the bits of 2/pi that matter. With x = M 2^s (M the
/// 24-bit integer mantissa, s >= -3), the bits of 2/pi worth 2^-(s-1) and more give multiples of
/// four quarter turns and drop out; the next 96 bits give x (2/pi) modulo 4 to within 2^-70 of
/// a quarter turn, of which 64 bits after the quadrant's point are kept.
Quadrant fmath::detail::reduceLargeAngle(float x)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const int s = static_cast<int>((bits >> 23) & 0xffu) - 150;
    const std::uint64_t mantissa = (bits & 0x7fffffu) | 0x800000u;
    // Bit i after the binary point of 2/pi (worth 2^-i) is bit i + 31 of the table, counted
    // from the top of its first word, which holds the (zero) bits before the point.
    const auto window = [](int first) {  // 32 bits of the table from bit `first` on
        const int word = first >> 5;
        const int offset = first & 31;
        const std::uint64_t pair =
            (static_cast<std::uint64_t>(k::twoOverPiBits[word]) << 32) | k::twoOverPiBits[word + 1];
        return static_cast<std::uint32_t>(pair >> (32 - offset));
    };
    const int first = s - 1 + 31;
    const std::uint64_t w0 = window(first), w1 = window(first + 32), w2 = window(first + 64);
    // The product M (w0 2^64 + w1 2^32 + w2) modulo 2^96, as high (32 bits) and low (64 bits);
    // x (2/pi) modulo 4 is that over 2^94.
    const std::uint64_t a = mantissa * w2;
    const std::uint64_t b = mantissa * w1;
    const std::uint64_t low = a + (b << 32);
    const std::uint64_t carry = low < a ? 1u : 0u;
    const std::uint32_t high = static_cast<std::uint32_t>(mantissa * w0 + (b >> 32) + carry);
    // The quadrant is the top two bits; the fraction the 64 bits after them, rounded to the
    // nearest quadrant: a fraction of a half or more counts from the next one, negative.
    const std::uint64_t fraction = (static_cast<std::uint64_t>(high) << 34) | (low >> 30);
    Quadrant reduced;
    int q = static_cast<int>(high >> 30) + static_cast<int>(fraction >> 63);
    reduced.r = static_cast<double>(static_cast<std::int64_t>(fraction)) * 0x1p-64 * k::halfPi;
    if (x < 0.0f) {
        q = -q;
        reduced.r = -reduced.r;
    }
    reduced.q = q & 3;
    return reduced;
}

namespace fmath {

float log1p(float x)
{
    if (!(x > -1.0f)) return x == -1.0f ? -floatInfinity : x != x ? x : floatNaN;
    if (x == floatInfinity || x == 0.0f) return x;
    const double d = x;
    // Beyond 1/96, 1 + x is exact in double (x has no bits below 2^-31).
    if (absolute(d) <= 1.0 / 96.0) return static_cast<float>(log1pShort(d));
    return static_cast<float>(logShort(1.0 + d));
}

float expm1(float x)
{
    if (x != x) return x;
    if (x > 89.0f) return floatInfinity;
    if (x < -104.0f) return -1.0f;
    if (x == 0.0f) return x;
    const double d = x;
    // Near 0 the polynomial alone: e^r - 1 without the cancellation of subtracting 1.
    if (absolute(d) <= k::expStepHigh * 0.5) return static_cast<float>(expm1Short(d));
    return toFloat(expShort(d) - 1.0);
}

float atan(float x)
{
    if (x != x) return x;
    const float angle = static_cast<float>(atanOfPositive(absolute(static_cast<double>(x))));
    return std::bit_cast<std::uint32_t>(x) >> 31 != 0 ? -angle : angle;
}

float acos(float x)
{
    if (x != x) return x;
    if (!(x >= -1.0f && x <= 1.0f)) return floatNaN;
    // acos x = 2 atan(sqrt((1 - x) / (1 + x))); 1 - x and 1 + x are exact in double.
    const double d = x;
    return static_cast<float>(2.0 * atanOfPositive(std::sqrt((1.0 - d) / (1.0 + d))));
}

double log(double x)
{
    if (!(x > 0.0)) return x == 0.0 ? -doubleInfinity : x != x ? x : doubleNaN;
    if (x == doubleInfinity) return x;
    int scale = 0;
    if (x < DBL_MIN) {  // subnormal: made normal first
        x *= 0x1p54;
        scale = -54;
    }
    const LogReduction reduced = reduceLog(x);
    // u as u + uLow: the rounded product with 1 / (64 + k) and the exact remainder's share.
    const double divisor = static_cast<double>(reduced.index + 48);  // 64 + k
    const double u = reduced.difference * k::logInverse[reduced.index];
    double product, productLow;
    exactProduct(u, divisor, product, productLow);
    const double uLow =
        ((reduced.difference - product) - productLow) * k::logInverse[reduced.index];
    // log x = e ln2 + log c + log(1 + u), with e ln2High exact and its sum with the table's
    // log c split into a rounded sum and its exact error.
    const double e = static_cast<double>(reduced.e + scale);
    double high, error;
    exactSum(e * k::ln2High, k::logCentreHigh[reduced.index], high, error);
    const double low = (e * k::ln2Low + k::logCentreLow[reduced.index]) + error + uLow;
    return high + (u + (low + log1pLongTail(u)));
}

double log1p(double x)
{
    if (!(x > -1.0)) return x == -1.0 ? -doubleInfinity : x != x ? x : doubleNaN;
    if (x == doubleInfinity) return x;
    if (absolute(x) <= 1.0 / 96.0) return x + log1pLongTail(x);
    // w = 1 + x rounded, and the exact error of that rounding (the larger term first).
    const double w = 1.0 + x;
    const double error = absolute(x) <= 1.0 ? x - (w - 1.0) : 1.0 - (w - x);
    return log(w) + error / w;
}

double exp(double x)
{
    if (x != x) return x;
    if (x > 709.782712893384) return doubleInfinity;  // above ln(DBL_MAX)
    if (x < -745.1332191019412) return 0.0;           // below ln(2^-1075)
    const ExpReduction reduced = reduceExp(x);
    const double r = reduced.r;
    const double p = r + r * r * polynomial(k::expLong, r);
    const double high = k::expTableHigh[reduced.j];
    const double y = high + (k::expTableLow[reduced.j] + high * p);
    if (reduced.m < -1021 || reduced.m > 1022) {
        // Beyond the range of one power of two: scale in two steps (the second rounds into
        // the subnormals where the result is one).
        const int half = reduced.m / 2;
        return y * powerOfTwo(half) * powerOfTwo(reduced.m - half);
    }
    return y * powerOfTwo(reduced.m);
}

double erfc(double x)
{
    if (x != x) return x;
    const double a = absolute(x);
    if (a < 0.5) return 1.0 - x * polynomial(k::erfPolynomial, x * x);
    const double tail = erfcTail(a);
    return x > 0.0 ? tail : 2.0 - tail;
}

}  // namespace fmath
