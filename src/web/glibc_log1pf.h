// glibc_log1pf.h: single-precision log(1 + x) as glibc computes it (its flt-32 log1pf, from Sun's
// fdlibm, whose copyright notice permits use, copying, modification and distribution), written
// out so that another C library gives the same float for every input; tools/libm-compare checks
// all 2^32 inputs. Float arithmetic throughout, as the original.
#pragma once

#include <cstdint>
#include <cstring>

namespace glibc_log1pf {

inline std::int32_t word(float x)
{
    std::int32_t w;
    std::memcpy(&w, &x, sizeof w);
    return w;
}

inline float fromWord(std::int32_t w)
{
    float x;
    std::memcpy(&x, &w, sizeof x);
    return x;
}

inline float log1pf(float x)
{
    constexpr float ln2Hi = 6.9313812256e-01f, ln2Lo = 9.0580006145e-06f, two25 = 3.355443200e+07f;
    constexpr float lp1 = 6.6666668653e-01f, lp2 = 4.0000000596e-01f, lp3 = 2.8571429849e-01f,
                    lp4 = 2.2222198546e-01f, lp5 = 1.8183572590e-01f, lp6 = 1.5313838422e-01f,
                    lp7 = 1.4798198640e-01f;
    constexpr float zero = 0.0f;
    float f = 0.0f, c = 0.0f, u;
    std::int32_t k = 1, hu = 0;
    const std::int32_t hx = word(x);
    const std::int32_t ax = hx & 0x7fffffff;
    if (hx < 0x3ed413d7) {       // x < 0.41422
        if (ax >= 0x3f800000) {  // x <= -1
            if (x == -1.0f) return -two25 / zero;
            return (x - x) / (x - x);
        }
        if (ax < 0x31000000) {  // |x| < 2^-29
            if (ax < 0x24800000) return x;
            return x - x * x * 0.5f;
        }
        if (hx > 0 || hx <= static_cast<std::int32_t>(0xbe95f61f)) {  // -0.2929 < x < 0.41422
            k = 0;
            f = x;
            hu = 1;
        }
    }
    if (hx >= 0x7f800000) return x + x;
    if (k != 0) {
        if (hx < 0x5a000000) {
            u = 1.0f + x;
            hu = word(u);
            k = (hu >> 23) - 127;
            c = k > 0 ? 1.0f - (u - x) : x - (u - 1.0f);
            c /= u;
        } else {
            u = x;
            hu = word(u);
            k = (hu >> 23) - 127;
            c = 0;
        }
        hu &= 0x007fffff;
        if (hu < 0x3504f7) {
            u = fromWord(hu | 0x3f800000);
        } else {
            k += 1;
            u = fromWord(hu | 0x3f000000);
            hu = (0x00800000 - hu) >> 2;
        }
        f = u - 1.0f;
    }
    const float hfsq = 0.5f * f * f;
    if (hu == 0) {  // |f| < 2^-20
        if (f == zero) {
            if (k == 0) return zero;
            c += k * ln2Lo;
            return k * ln2Hi + c;
        }
        const float r = hfsq * (1.0f - 0.66666666666666666f * f);
        if (k == 0) return f - r;
        return k * ln2Hi - ((r - (k * ln2Lo + c)) - f);
    }
    const float s = f / (2.0f + f);
    const float z = s * s;
    const float r = z * (lp1 + z * (lp2 + z * (lp3 + z * (lp4 + z * (lp5 + z * (lp6 + z * lp7))))));
    if (k == 0) return f - (hfsq - s * (hfsq + r));
    return k * ln2Hi - ((hfsq - (s * (hfsq + r) + (k * ln2Lo + c))) - f);
}

}  // namespace glibc_log1pf
