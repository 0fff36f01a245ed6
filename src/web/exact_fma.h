// exact_fma.h: a fused multiply-add, a * b + c rounded once, from plain double operations.
// WebAssembly 1.0 has no FMA instruction, and the C library's software fma (integer arithmetic
// on the mantissas) was most of the time the page spent drawing a large run's source tables:
// glibc's sinf and cosf fuse five products a call. This one is about a fifth of its cost.
//
// The algorithm is Boldo and Melquiond's emulated FMA ("Emulation of FMA and correctly rounded
// sums: proved algorithms using rounding to odd", IEEE Transactions on Computers 57, 2008): the
// product split exactly into two doubles (Dekker), its high part added exactly to c (Knuth's
// two-sum), the two low parts added with rounding to odd, and that sum added to the high sum
// with rounding to nearest. It is exact as long as nothing underflows or overflows, which the
// sine and cosine polynomials (arguments of at least 2^-26 after their early returns, terms above
// 2^-200) never come near.
#pragma once

#include <cstdint>
#include <cstring>

namespace exact_fma {

/// hi + lo = a * b exactly (Dekker's product with Veltkamp's split).
inline void twoProduct(double a, double b, double& hi, double& lo)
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

/// s + e = a + b exactly, s = a + b rounded to nearest (Knuth's two-sum).
inline void twoSum(double a, double b, double& s, double& e)
{
    s = a + b;
    const double bVirtual = s - a;
    const double aVirtual = s - bVirtual;
    e = (a - aVirtual) + (b - bVirtual);
}

/// a + b rounded to odd: exact when it is representable, otherwise the one of the two doubles
/// around it whose last mantissa bit is 1.
inline double sumRoundedToOdd(double a, double b)
{
    double s, e;
    twoSum(a, b, s, e);
    if (e == 0.0) return s;
    std::uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    if ((bits & 1u) != 0) return s;
    // s is even: the exact sum lies between s and its neighbour on e's side, which is odd.
    if ((e > 0.0) == (s > 0.0)) {
        ++bits;  // away from zero
    } else {
        --bits;  // towards zero
    }
    std::memcpy(&s, &bits, sizeof s);
    return s;
}

/// a * b + c with one rounding to nearest, as std::fma.
inline double fma(double a, double b, double c)
{
    double productHigh, productLow, sumHigh, sumLow;
    twoProduct(a, b, productHigh, productLow);
    twoSum(c, productHigh, sumHigh, sumLow);
    return sumHigh + sumRoundedToOdd(sumLow, productLow);
}

}  // namespace exact_fma
