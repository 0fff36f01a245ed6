// glibc_math.cpp: the page computes the single-precision functions of the physics exactly as the
// native program does with glibc, so that a deck gives the same results in the browser, digit for
// digit. Linked into the WebAssembly build only, where the linker sends every call of these
// functions here (--wrap, web/CMakeLists.txt); the native program keeps its C library.
//
// The page's C library (musl) answers otherwise than glibc for some inputs of sinf, cosf, atanf
// and log1pf (between 0.01 % and 1 % of all floats, tools/libm-compare/README.md): those are
// glibc's algorithms written out. For expf (2 inputs) and expm1f (1397 inputs) musl's answer is
// corrected from a table of those inputs. logf, powf and sqrtf give glibc's answer already.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "web/glibc_atanf.h"
#include "web/glibc_log1pf.h"
#include "web/glibc_sincosf.h"

namespace {

struct Correction {
    std::uint32_t input, result;  // bits
};

#include "web/glibc_corrections.inc"

template <std::size_t N> float corrected(const Correction (&table)[N], float x, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const Correction* found =
        std::lower_bound(std::begin(table), std::end(table), bits,
                         [](const Correction& c, std::uint32_t b) { return c.input < b; });
    if (found != std::end(table) && found->input == bits)
        std::memcpy(&value, &found->result, sizeof value);
    return value;
}

}  // namespace

extern "C" {

float __real_expf(float);
float __real_expm1f(float);

float __wrap_sinf(float x) { return glibc_sincosf::sinf(x); }

float __wrap_cosf(float x) { return glibc_sincosf::cosf(x); }

float __wrap_atanf(float x) { return glibc_atanf::atanf(x); }

float __wrap_log1pf(float x) { return glibc_log1pf::log1pf(x); }

float __wrap_expf(float x) { return corrected(expCorrections, x, __real_expf(x)); }

float __wrap_expm1f(float x) { return corrected(expm1Corrections, x, __real_expm1f(x)); }

}  // extern "C"
