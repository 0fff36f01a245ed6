// libm_compare: the single-precision functions of the physics for every one of the 2^32 float
// inputs, natively (glibc) and in WebAssembly (musl, as the page's C library computes them, or as
// the page computes them with src/web/glibc_math.cpp linked in); compare.js runs both sides and
// prints the inputs where they differ.
//
// Natively, `libm_compare FUNCTION` writes the result bits of every input, in input order, as
// raw 32-bit words to standard output (16 GiB: read it through a pipe). In WebAssembly,
// fill(function, first, count, out) computes `count` results from input bits `first`.
// Functions: log exp sin cos sqrt expm1 log1p atan acos, and pow:Y for std::pow(x, Y).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

float bitsToFloat(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint32_t floatToBits(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Every NaN is one answer: the libraries may choose other payloads without the physics seeing it.
std::uint32_t canonical(float f) { return std::isnan(f) ? 0x7fc00000u : floatToBits(f); }

float exponent = 0.0f;

float evaluate(int function, float x)
{
    switch (function) {
    case 0:
        return std::log(x);
    case 1:
        return std::exp(x);
    case 2:
        return std::sin(x);
    case 3:
        return std::cos(x);
    case 4:
        return std::sqrt(x);
    case 5:
        return std::expm1(x);
    case 6:
        return std::log1p(x);
    case 7:
        return std::atan(x);
    case 8:
        return std::acos(x);
    case 9:
        return std::pow(x, exponent);
    }
    std::abort();
}

}  // namespace

extern "C" {

/// The function number of a name ("sin", "pow:0.5"), or -1.
int functionNumber(const char* name)
{
    static const char* const names[] = {"log",   "exp",   "sin",  "cos",  "sqrt",
                                        "expm1", "log1p", "atan", "acos", "pow"};
    std::string n = name;
    if (n.compare(0, 4, "pow:") == 0) {
        exponent = std::strtof(n.c_str() + 4, nullptr);
        n = "pow";
    }
    for (int i = 0; i < 10; ++i) {
        if (n == names[i]) return i;
    }
    return -1;
}

void fill(int function, std::uint32_t first, std::uint32_t count, std::uint32_t* out)
{
    for (std::uint32_t i = 0; i < count; ++i)
        out[i] = canonical(evaluate(function, bitsToFloat(first + i)));
}

}  // extern "C"

#ifndef __EMSCRIPTEN__
int main(int argc, char** argv)
{
    const int function = argc == 2 ? functionNumber(argv[1]) : -1;
    if (function < 0) {
        std::fprintf(
            stderr,
            "usage: libm_compare FUNCTION (log exp sin cos sqrt expm1 log1p atan acos pow:Y)\n");
        return 2;
    }
    static std::uint32_t block[1 << 16];
    for (std::uint64_t first = 0; first < (1ull << 32); first += 1 << 16) {
        fill(function, static_cast<std::uint32_t>(first), 1 << 16, block);
        if (std::fwrite(block, sizeof block, 1, stdout) != 1) return 1;
    }
    return 0;
}
#endif
