// glibc_sincosf.h: single-precision sine and cosine as glibc computes them on x86-64 with FMA
// (2.28 and later: the algorithm and constants of Arm's optimized-routines sinf and cosf, MIT
// licence), written out so that another C library gives the same float for every input. Every
// product that glibc's FMA build fuses into the following addition is an explicit fused
// multiply-add here (exact_fma.h, the same answer as std::fma); tools/libm-compare checks all
// 2^32 inputs against the C library it runs with.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "web/exact_fma.h"

namespace glibc_sincosf {

struct Table {
    double sign[4];  // of the sine in quadrants 0..3
    double hpiInv;   // 2 / pi * 2^24
    double hpi;      // pi / 2
    double c0, c1;   // cosine polynomial (negated in the second table)
    double s1, c2, s2, c3, s3, c4;
};

inline constexpr Table tables[2] = {
    {{1.0, -1.0, -1.0, 1.0},
     0x1.45F306DC9C883p+23,
     0x1.921FB54442D18p0,
     0x1p0,
     -0x1.ffffffd0c621cp-2,
     -0x1.555545995a603p-3,
     0x1.55553e1068f19p-5,
     0x1.1107605230bc4p-7,
     -0x1.6c087e89a359dp-10,
     -0x1.994eb3774cf24p-13,
     0x1.99343027bf8c3p-16},
    {{1.0, -1.0, -1.0, 1.0},
     0x1.45F306DC9C883p+23,
     0x1.921FB54442D18p0,
     -0x1p0,
     0x1.ffffffd0c621cp-2,
     -0x1.555545995a603p-3,
     -0x1.55553e1068f19p-5,
     0x1.1107605230bc4p-7,
     0x1.6c087e89a359dp-10,
     -0x1.994eb3774cf24p-13,
     -0x1.99343027bf8c3p-16},
};

// 4 / pi to 192 bits; each entry adds 8 bits, so that any 96 consecutive bits are three words.
inline constexpr std::uint32_t invPio4[24] = {
    0xa2,       0xa2f9,     0xa2f983,   0xa2f9836e, 0xf9836e4e, 0x836e4e44, 0x6e4e4415, 0x4e441529,
    0x441529fc, 0x1529fc27, 0x29fc2757, 0xfc2757d1, 0x2757d1f5, 0x57d1f534, 0xd1f534dd, 0xf534ddc0,
    0x34ddc0db, 0xddc0db62, 0xc0db6295, 0xdb629599, 0x6295993c, 0x95993c43, 0x993c4390, 0x3c439041};

inline constexpr double pi63 = 0x1.921FB54442D18p-62;  // 2 pi * 2^-64
inline constexpr float pio4 = 0x1.921FB6p-1f;

inline std::uint32_t bits(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

/// The upper 12 bits without the sign: compares magnitudes by exponent.
inline std::uint32_t abstop12(float x) { return (bits(x) >> 20) & 0x7ff; }

/// The sine polynomial (n even) or the cosine polynomial (n odd) of x, x2 = x * x, as a double,
/// each product added to the next term by `fma`.
template <typename Fma>
inline double polynomial(double x, double x2, const Table& p, int n, Fma fma)
{
    if ((n & 1) == 0) {
        const double x3 = x * x2;
        const double s1 = fma(x2, p.s3, p.s2);
        const double x7 = x3 * x2;
        const double s = fma(x3, p.s1, x);
        return fma(x7, s1, s);
    }
    const double x4 = x2 * x2;
    const double c2 = fma(x2, p.c4, p.c3);
    const double c1 = fma(x2, p.c1, p.c0);
    const double x6 = x4 * x2;
    const double c = fma(x4, p.c2, c1);
    return fma(x6, c2, c);
}

/// Whether every double within 2^12 units in the last place of d rounds to the same float as d:
/// d is not that close to a halfway point between two floats (the 29 bits a float drops are not
/// near 1000...0). A power of two between them is a float, so it needs no care.
inline bool roundsAsItsNeighbours(double d)
{
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    const std::uint64_t dropped = b & 0x1fffffffu;
    constexpr std::uint64_t half = 0x10000000u;
    return (dropped > half ? dropped - half : half - dropped) > 4096u;
}

/// The polynomial as glibc's FMA build rounds it. The products and sums rounded separately give
/// a double within a few units in its last place of the fused one (each fused product is at most
/// the size of the term it is added to); where that double is not near a halfway point between
/// floats, both round to the same float. Otherwise, one call in tens of thousands, the fused
/// products are made exactly.
inline float poly(double x, double x2, const Table& p, int n)
{
    const double separate =
        polynomial(x, x2, p, n, [](double a, double b, double c) { return a * b + c; });
    if (roundsAsItsNeighbours(separate)) return static_cast<float>(separate);
    return static_cast<float>(polynomial(x, x2, p, n, exact_fma::fma));
}

/// x reduced to [-pi/4, pi/4] by one multiply-subtract (|x| < 120), its quadrant in n: x - n pi/2
/// rounded once, as the fused multiply-subtract gives it. n pi/2 is made exactly as two doubles,
/// and x less the high one is exact (from n = 1 on, they are within a factor of two of each other).
inline double reduceFast(double x, const Table& p, int& n)
{
    const double r = x * p.hpiInv;
    n = (static_cast<std::int32_t>(r) + 0x800000) >> 24;
    double high, low;
    exact_fma::twoProduct(-static_cast<double>(n), p.hpi, high, low);
    return (x + high) + low;
}

/// The same for large |x| from its bits, with 4 / pi to 192 bits.
inline double reduceLarge(std::uint32_t xi, int& n)
{
    const std::uint32_t* arr = &invPio4[(xi >> 26) & 15];
    const int shift = (xi >> 23) & 7;
    xi = (xi & 0xffffff) | 0x800000;
    xi <<= shift;
    std::uint64_t res0 = xi * arr[0];
    const std::uint64_t res1 = static_cast<std::uint64_t>(xi) * arr[4];
    const std::uint64_t res2 = static_cast<std::uint64_t>(xi) * arr[8];
    res0 = (res2 >> 32) | (res0 << 32);
    res0 += res1;
    const std::uint64_t q = (res0 + (1ULL << 61)) >> 62;
    res0 -= q << 62;
    n = static_cast<int>(q);
    return static_cast<double>(static_cast<std::int64_t>(res0)) * pi63;
}

inline float sinf(float y)
{
    double x = y;
    int n = 0;
    const Table* p = &tables[0];
    if (abstop12(y) < abstop12(pio4)) {
        if (abstop12(y) < abstop12(0x1p-12f)) return y;
        return poly(x, x * x, *p, 0);
    }
    if (abstop12(y) < abstop12(120.0f)) {
        x = reduceFast(x, *p, n);
        const double s = p->sign[n & 3];
        if (n & 2) p = &tables[1];
        return poly(x * s, x * x, *p, n);
    }
    if (abstop12(y) < abstop12(std::numeric_limits<float>::infinity())) {
        const std::uint32_t xi = bits(y);
        const int sign = xi >> 31;
        x = reduceLarge(xi, n);
        const double s = p->sign[(n + sign) & 3];
        if ((n + sign) & 2) p = &tables[1];
        return poly(x * s, x * x, *p, n);
    }
    return (y - y) / (y - y);
}

inline float cosf(float y)
{
    double x = y;
    int n = 0;
    const Table* p = &tables[0];
    if (abstop12(y) < abstop12(pio4)) {
        if (abstop12(y) < abstop12(0x1p-12f)) return 1.0f;
        return poly(x, x * x, *p, 1);
    }
    if (abstop12(y) < abstop12(120.0f)) {
        x = reduceFast(x, *p, n);
        const double s = p->sign[n & 3];
        if (n & 2) p = &tables[1];
        return poly(x * s, x * x, *p, n ^ 1);
    }
    if (abstop12(y) < abstop12(std::numeric_limits<float>::infinity())) {
        const std::uint32_t xi = bits(y);
        const int sign = xi >> 31;
        x = reduceLarge(xi, n);
        const double s = p->sign[(n + sign) & 3];
        if ((n + sign) & 2) p = &tables[1];
        return poly(x * s, x * x, *p, n ^ 1);
    }
    return (y - y) / (y - y);
}

}  // namespace glibc_sincosf
