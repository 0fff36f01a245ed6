// check_float_math.cpp: runs the program's own float functions (src/common/float_math.h) over
// every float of a range, against the C library's long double functions, and prints for each
// function the largest error in ulps, how many results are not the correctly rounded ones, and
// a digest of all result bits (the same digest from two builds means the same bits for every
// input, e.g. g++ with and without FMA, clang, or WebAssembly under node).
//
//   check_float_math [--from X] [--to Y] [--every N] [--digest-only] [FUNCTION...]
//
// Without a range, every float in [0, 1); --every N takes every Nth float of the range only;
// --digest-only skips the references (fast where long double is slow, as in WebAssembly).
// Functions: log log1p exp expm1 sin cos sinturn costurn atan acos pow:Y (x^Y for every x of
// the range), powu (x^u for u from a second walk over [0, 1)), and the double ones dlog dlog1p
// dexp derfc (at the floats of the range, as doubles). See tools/float-math/README.md.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/float_math.h"

namespace {

using Real = long double;

/// The size of one unit in the last place at `value` for a format of `digits` bits and least
/// exponent `minExponent` (that of the smallest normal number).
Real ulpAt(Real value, int digits, int minExponent)
{
    if (value == 0 || !std::isfinite(value)) return std::ldexp(Real(1), minExponent - digits + 1);
    int exponent = std::ilogb(value);
    if (exponent < minExponent) exponent = minExponent;
    return std::ldexp(Real(1), exponent - digits + 1);
}

struct Tally {
    double worstUlps = 0.0;
    float worstInput = 0.0f;
    long long incorrect = 0;  // not the correctly rounded result
    long long count = 0;
    std::uint64_t digest = 1469598103934665603ull;  // FNV-1a over the result bits
};

void addBits(Tally& tally, std::uint64_t bits, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        tally.digest ^= (bits >> (8 * i)) & 0xffu;
        tally.digest *= 1099511628211ull;
    }
}

/// The bits a result adds to the digest: a NaN's as one value whatever its payload.
template <typename T> std::uint64_t resultBits(T result)
{
    if constexpr (sizeof(T) == 4) {
        return std::isnan(result) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(result);
    } else {
        return std::isnan(result) ? 0x7ff8000000000000ull : std::bit_cast<std::uint64_t>(result);
    }
}

bool digestOnly = false;

/// One result against its reference, which `exact()` gives (not called with --digest-only).
template <typename T, typename Exact> void compare(Tally& tally, float input, T result, Exact exact)
{
    ++tally.count;
    addBits(tally, resultBits(result), sizeof(T));
    if (digestOnly) return;
    const Real reference = exact();
    if (std::isnan(result) && std::isnan(reference)) return;
    const T nearest = static_cast<T>(reference);
    if (resultBits(nearest) != resultBits(result)) ++tally.incorrect;
    double ulps;
    if (std::isinf(nearest) || std::isinf(result) || std::isnan(result) || std::isnan(reference)) {
        ulps = result == nearest ? 0.0 : static_cast<double>(INFINITY);
    } else {
        const int digits = sizeof(T) == 4 ? 24 : 53;
        const int minExponent = sizeof(T) == 4 ? -126 : -1022;
        ulps = static_cast<double>(std::fabs(static_cast<Real>(result) - reference) /
                                   ulpAt(reference, digits, minExponent));
    }
    if (ulps > tally.worstUlps) {
        tally.worstUlps = ulps;
        tally.worstInput = input;
    }
}

/// sin and cos of 2 pi u in long double, from u reduced exactly to q quarter turns and a
/// remainder f of at most half a quarter turn: quarter turns give exact zeros and ones.
Real turnReference(float u, bool sine)
{
    const Real quarters = 4 * static_cast<Real>(u);  // exact
    const Real whole = std::nearbyint(quarters);
    const Real angle = (quarters - whole) * (3.14159265358979323846264338327950288L / 2);
    const long long q = static_cast<long long>(std::fmod(whole, Real(4))) & 3;
    const Real s = std::sin(angle), c = std::cos(angle);
    const long long shifted = sine ? q : q + 1;  // cos is a quarter turn ahead
    const Real value = (shifted & 1) != 0 ? c : s;
    return (shifted & 2) != 0 ? -value : value;
}

struct Check {
    std::string name;
    std::function<void(Tally&, float)> run;
};

std::vector<Check> makeChecks(const std::vector<std::string>& names)
{
    std::vector<Check> checks;
    for (const std::string& name : names) {
        Check check{name, {}};
        if (name == "log") {
            check.run = [](Tally& t, float x) {
                compare(t, x, fmath::log(x), [&] { return std::log(Real(x)); });
            };
        } else if (name == "log1p") {
            check.run = [](Tally& t, float x) {
                compare(t, x, fmath::log1p(x), [&] { return std::log1p(Real(x)); });
            };
        } else if (name == "exp") {
            check.run = [](Tally& t, float x) {
                compare(t, x, fmath::exp(x), [&] { return std::exp(Real(x)); });
            };
        } else if (name == "expm1") {
            check.run = [](Tally& t, float x) {
                compare(t, x, fmath::expm1(x), [&] { return std::expm1(Real(x)); });
            };
        } else if (name == "sin") {
            check.run = [](Tally& t, float x) {
                compare(t, x, fmath::sin(x), [&] { return std::sin(Real(x)); });
            };
        } else if (name == "cos") {
            check.run = [](Tally& t, float x) {
                compare(t, x, fmath::cos(x), [&] { return std::cos(Real(x)); });
            };
        } else if (name == "sinturn") {
            check.run = [](Tally& t, float u) {
                compare(t, u, fmath::sinTurn(u), [&] { return turnReference(u, true); });
            };
        } else if (name == "costurn") {
            check.run = [](Tally& t, float u) {
                compare(t, u, fmath::cosTurn(u), [&] { return turnReference(u, false); });
            };
        } else if (name == "atan") {
            check.run = [](Tally& t, float x) {
                compare(t, x, fmath::atan(x), [&] { return std::atan(Real(x)); });
            };
        } else if (name == "acos") {
            check.run = [](Tally& t, float x) {
                compare(t, x, fmath::acos(x), [&] { return std::acos(Real(x)); });
            };
        } else if (name.rfind("pow:", 0) == 0) {
            const float y = std::strtof(name.c_str() + 4, nullptr);
            check.run = [y](Tally& t, float x) {
                compare(t, x, fmath::pow(x, y), [&] { return std::pow(Real(x), Real(y)); });
            };
        } else if (name == "powu") {
            // The exponent walks [0, 1) with a stride coprime to the count of floats there.
            check.run = [u = std::uint32_t{0}](Tally& t, float x) mutable {
                u = (u + 2654435761u) % 0x3f800000u;
                const float y = std::bit_cast<float>(u);
                compare(t, x, fmath::pow(x, y), [&] { return std::pow(Real(x), Real(y)); });
            };
        } else if (name == "dlog") {
            check.run = [](Tally& t, float x) {
                const double d = static_cast<double>(x) * (1.0 + 0x1p-30);
                compare(t, x, fmath::log(d), [&] { return std::log(Real(d)); });
            };
        } else if (name == "dlog1p") {
            check.run = [](Tally& t, float x) {
                const double d = -static_cast<double>(x) * (1.0 + 0x1p-30);
                compare(t, x, fmath::log1p(d), [&] { return std::log1p(Real(d)); });
            };
        } else if (name == "dexp") {
            check.run = [](Tally& t, float x) {
                const double d = static_cast<double>(x) * 700.0;
                compare(t, x, fmath::exp(d), [&] { return std::exp(Real(d)); });
            };
        } else if (name == "derfc") {
            check.run = [](Tally& t, float x) {
                const double d = static_cast<double>(x) * 54.0 - 27.0;
                compare(t, x, fmath::erfc(d), [&] { return std::erfc(Real(d)); });
            };
        } else {
            std::fprintf(stderr, "check_float_math: no function '%s'\n", name.c_str());
            std::exit(2);
        }
        checks.push_back(check);
    }
    return checks;
}

}  // namespace

int main(int argc, char** argv)
{
    float from = 0.0f, to = 1.0f;
    std::uint32_t every = 1;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--from" && i + 1 < argc) {
            from = std::strtof(argv[++i], nullptr);
        } else if (arg == "--to" && i + 1 < argc) {
            to = std::strtof(argv[++i], nullptr);
        } else if (arg == "--digest-only") {
            digestOnly = true;
        } else if (arg == "--every" && i + 1 < argc) {
            every = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
            if (every == 0) every = 1;
        } else {
            names.push_back(arg);
        }
    }
    if (names.empty()) {
        names = {"log",
                 "log1p",
                 "exp",
                 "expm1",
                 "sin",
                 "cos",
                 "sinturn",
                 "costurn",
                 "atan",
                 "acos",
                 "pow:0.21226",
                 "pow:0.23",
                 "pow:-0.33333334",
                 "pow:0.6666667",
                 "pow:0.66667",
                 "pow:0.6667",
                 "pow:1.8",
                 "pow:3.5",
                 "powu"};
    }
    std::vector<Check> checks = makeChecks(names);
    std::printf("floats in [%.9g, %.9g), every %u\n", static_cast<double>(from),
                static_cast<double>(to), every);
    std::printf("%-16s %14s %12s %16s %14s %18s\n", "function", "inputs", "worst ulps", "at",
                "not nearest", "digest");
    for (Check& check : checks) {
        Tally tally;
        // The floats of [from, to) in increasing order, as integers ordered as the floats
        // (-0 left out).
        const auto ordered = [](float v) {
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
            return bits >> 31 != 0 ? -static_cast<std::int64_t>(bits & 0x7fffffffu)
                                   : static_cast<std::int64_t>(bits);
        };
        const auto fromOrdered = [](std::int64_t n) {
            return n < 0 ? std::bit_cast<float>(static_cast<std::uint32_t>(-n) | 0x80000000u)
                         : std::bit_cast<float>(static_cast<std::uint32_t>(n));
        };
        for (std::int64_t n = ordered(from); n < ordered(to); n += every)
            check.run(tally, fromOrdered(n));
        std::printf("%-16s %14lld %12.4f %16.9g %14lld %18llx\n", check.name.c_str(), tally.count,
                    tally.worstUlps, static_cast<double>(tally.worstInput), tally.incorrect,
                    static_cast<unsigned long long>(tally.digest));
        std::fflush(stdout);
    }
    return 0;
}
