// The program's own elementary functions against the C library's long double ones (64-bit
// mantissas, so their own error is below 2^-11 ulp of a double result), on the ranges the physics
// uses; their special values; the identities their callers rely on; and the rule that the physics
// calls no transcendental function of the C library. tools/float-math/check_float_math runs
// every float of [0, 1) instead of samples.
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/float_math.h"

namespace {

using Real = long double;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr double dinf = std::numeric_limits<double>::infinity();

/// The floats of [lo, hi] as integers in the floats' order (negative ones below zero).
std::int64_t ordered(float x)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    return bits >> 31 != 0 ? -static_cast<std::int64_t>(bits & 0x7fffffffu)
                           : static_cast<std::int64_t>(bits);
}

float fromOrdered(std::int64_t n)
{
    return n < 0 ? std::bit_cast<float>(static_cast<std::uint32_t>(-n) | 0x80000000u)
                 : std::bit_cast<float>(static_cast<std::uint32_t>(n));
}

/// `count` floats spread evenly over the bit patterns of [lo, hi] (so over every binade), both
/// ends included.
std::vector<float> spread(float lo, float hi, int count)
{
    std::vector<float> xs;
    const std::int64_t a = ordered(lo), b = ordered(hi);
    for (int i = 0; i < count; ++i) xs.push_back(fromOrdered(a + (b - a) * i / (count - 1)));
    return xs;
}

/// |result - exact| in units of the last place of the format at `exact` (digits 24 or 53); an
/// infinite result is right where the exact value rounds to it.
double ulpsOff(Real result, Real exact, int digits, int minExponent)
{
    if (result == exact) return 0.0;
    const Real overflow = std::ldexp(2 - std::ldexp(Real(1), -digits), digits == 24 ? 127 : 1023);
    if (std::isinf(result) && std::fabs(exact) >= overflow && (result > 0) == (exact > 0))
        return 0.0;
    if (!std::isfinite(result) || !std::isfinite(exact)) return INFINITY;
    const int exponent = exact == 0 ? minExponent : std::max(std::ilogb(exact), minExponent);
    return static_cast<double>(std::fabs(result - exact) /
                               std::ldexp(Real(1), exponent - digits + 1));
}

struct FloatCase {
    const char* name;
    float lo, hi;
    std::function<float(float)> function;
    std::function<Real(float)> exact;
};

constexpr Real twoPi = 6.283185307179586476925286766559005768L;

/// sin or cos of 2 pi u with u reduced exactly first (as the reference must not lose what the
/// function keeps).
Real turn(float u, bool sine)
{
    const Real quarters = 4 * static_cast<Real>(u);
    const Real whole = std::nearbyint(quarters);
    const Real angle = (quarters - whole) * (twoPi / 4);
    const long long q = (static_cast<long long>(std::fmod(whole, Real(4))) + (sine ? 0 : 1)) & 3;
    const Real value = (q & 1) != 0 ? std::cos(angle) : std::sin(angle);
    return (q & 2) != 0 ? -value : value;
}

TEST(FloatMath, SinglePrecisionWithinOneUlpWhereThePhysicsUsesIt)
{
    // The ranges of the call sites: uniform numbers for -log(u) and Box-Muller, energies,
    // reduced energies and densities times Avogadro's number for log and pow, the exponents of
    // the helium charge for exp, azimuths and scattering angles for the sines, any quotient
    // for the arc tangent; and each function over all finite floats besides.
    const float third = 1.0f / 3.0f;
    const std::vector<FloatCase> cases = {
        {"log (0,1]", 0x1p-149f, 1.0f, [](float x) { return fmath::log(x); },
         [](float x) { return std::log(Real(x)); }},
        {"log all", 0x1p-149f, 3.4e38f, [](float x) { return fmath::log(x); },
         [](float x) { return std::log(Real(x)); }},
        {"log1p (-1,0]", -0.99999994f, 0.0f, [](float x) { return fmath::log1p(x); },
         [](float x) { return std::log1p(Real(x)); }},
        {"log1p all", -0.99999994f, 3.4e38f, [](float x) { return fmath::log1p(x); },
         [](float x) { return std::log1p(Real(x)); }},
        {"exp", -104.0f, 88.7f, [](float x) { return fmath::exp(x); },
         [](float x) { return std::exp(Real(x)); }},
        {"expm1", -30.0f, 88.7f, [](float x) { return fmath::expm1(x); },
         [](float x) { return std::expm1(Real(x)); }},
        {"pow 0.21226", 1e-6f, 1e6f, [](float x) { return fmath::pow(x, 0.21226f); },
         [](float x) { return std::pow(Real(x), Real(0.21226f)); }},
        {"pow 0.23", 1.0f, 999.0f, [](float x) { return fmath::pow(x, 0.23f); },
         [](float x) { return std::pow(Real(x), Real(0.23f)); }},
        {"pow -1/3", 1e15f, 1e25f, [third](float x) { return fmath::pow(x, -third); },
         [third](float x) { return std::pow(Real(x), Real(-third)); }},
        {"pow 1/3", 0x1p-31f, 1.0f, [third](float x) { return fmath::pow(x, third); },
         [third](float x) { return std::pow(Real(x), Real(third)); }},
        {"pow 2/3", 0.0f, 1e3f, [](float x) { return fmath::pow(x, 2.0f / 3.0f); },
         [](float x) { return std::pow(Real(x), Real(2.0f / 3.0f)); }},
        {"pow 0.66667", 1.0f, 120.0f, [](float x) { return fmath::pow(x, 0.66667f); },
         [](float x) { return std::pow(Real(x), Real(0.66667f)); }},
        {"pow 1.8", 1.0f, 120.0f, [](float x) { return fmath::pow(x, 1.8f); },
         [](float x) { return std::pow(Real(x), Real(1.8f)); }},
        {"pow 3.5", 1e-6f, 1e3f, [](float x) { return fmath::pow(x, 3.5f); },
         [](float x) { return std::pow(Real(x), Real(3.5f)); }},
        {"pow stopping A4", 0.25f, 3000.0f, [](float x) { return fmath::pow(x, 0.48493f); },
         [](float x) { return std::pow(Real(x), Real(0.48493f)); }},
        {"pow all, y = -2.5", 0x1p-149f, 3.4e38f, [](float x) { return fmath::pow(x, -2.5f); },
         [](float x) { return std::pow(Real(x), Real(-2.5f)); }},
        // The photon sampler raises eps0 in (0, 1) to a uniform number: x and y both vary.
        {"pow eps0^u", 1e-3f, 1.0f,
         [](float x) { return fmath::pow(x, std::fmod(x * 7919.0f, 1.0f)); },
         [](float x) { return std::pow(Real(x), Real(std::fmod(x * 7919.0f, 1.0f))); }},
        {"sinTurn", 0.0f, 1.0f, [](float u) { return fmath::sinTurn(u); },
         [](float u) { return turn(u, true); }},
        {"cosTurn", 0.0f, 1.0f, [](float u) { return fmath::cosTurn(u); },
         [](float u) { return turn(u, false); }},
        {"sinTurn all", -3.4e38f, 3.4e38f, [](float u) { return fmath::sinTurn(u); },
         [](float u) { return turn(u, true); }},
        {"sin 2 pi", -6.3f, 6.3f, [](float x) { return fmath::sin(x); },
         [](float x) { return std::sin(Real(x)); }},
        {"cos 2 pi", -6.3f, 6.3f, [](float x) { return fmath::cos(x); },
         [](float x) { return std::cos(Real(x)); }},
        {"sin all", -3.4e38f, 3.4e38f, [](float x) { return fmath::sin(x); },
         [](float x) { return std::sin(Real(x)); }},
        {"cos all", -3.4e38f, 3.4e38f, [](float x) { return fmath::cos(x); },
         [](float x) { return std::cos(Real(x)); }},
        {"atan all", -3.4e38f, 3.4e38f, [](float x) { return fmath::atan(x); },
         [](float x) { return std::atan(Real(x)); }},
        {"acos", -1.0f, 1.0f, [](float x) { return fmath::acos(x); },
         [](float x) { return std::acos(Real(x)); }},
    };
    for (const FloatCase& c : cases) {
        double worst = 0.0;
        float worstAt = 0.0f;
        for (float x : spread(c.lo, c.hi, 100001)) {
            const double off = ulpsOff(c.function(x), c.exact(x), 24, -126);
            if (off > worst) worst = off, worstAt = x;
        }
        EXPECT_LE(worst, 1.0) << c.name << " at " << worstAt;
    }
}

struct DoubleCase {
    const char* name;
    double lo, hi;
    double bound;  // ulps
    std::function<double(double)> function;
    std::function<Real(double)> exact;
};

TEST(FloatMath, DoublePrecisionWithinItsStatedBounds)
{
    // The particle sizes: the logarithms of sizes and probabilities, log(1 - p) for the upper
    // tail, e^(x^2/2) and e^(mu + sigma z), and erfc from deep in one tail to the other (results
    // that are normal doubles). Bounds as float_math.h states them.
    const std::vector<DoubleCase> cases = {
        {"log", 1e-300, 1e300, 1.0, [](double x) { return fmath::log(x); },
         [](double x) { return std::log(Real(x)); }},
        {"log near 1", 0.9, 1.1, 1.0, [](double x) { return fmath::log(x); },
         [](double x) { return std::log(Real(x)); }},
        {"log1p", -0.999999, 1e6, 1.5, [](double x) { return fmath::log1p(x); },
         [](double x) { return std::log1p(Real(x)); }},
        {"exp", -700.0, 700.0, 1.0, [](double x) { return fmath::exp(x); },
         [](double x) { return std::exp(Real(x)); }},
        {"erfc", -6.0, 26.5, 4.0, [](double x) { return fmath::erfc(x); },
         [](double x) { return std::erfc(Real(x)); }},
    };
    for (const DoubleCase& c : cases) {
        double worst = 0.0;
        double worstAt = 0.0;
        const int count = 200001;
        for (int i = 0; i < count; ++i) {
            // Evenly in value, with all 53 bits of the mantissas in play.
            const double x =
                c.lo + (c.hi - c.lo) * (static_cast<double>(i) + 0.3183098861837907) / count;
            const double off = ulpsOff(c.function(x), c.exact(x), 53, -1022);
            if (off > worst) worst = off, worstAt = x;
        }
        EXPECT_LE(worst, c.bound) << c.name << " at " << worstAt;
    }
    // log over every binade, subnormals included.
    double worst = 0.0;
    for (int e = -1074; e < 1024; ++e) {
        for (int k = 0; k < 700; ++k) {
            const double x = std::ldexp(1.0 + k / 700.0, e);
            if (x > 0.0 && std::isfinite(x))
                worst = std::max(worst, ulpsOff(fmath::log(x), std::log(Real(x)), 53, -1022));
        }
    }
    EXPECT_LE(worst, 1.0);
}

TEST(FloatMath, SpecialValuesAndExactResults)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float halfPi = 1.57079637f, pi = 3.14159274f;  // pi/2 and pi rounded to float
    // Exact results, bit for bit (the sign of zero included).
    const std::vector<std::pair<float, float>> exact = {
        {fmath::log(1.0f), 0.0f},
        {fmath::log(0.0f), -inf},
        {fmath::log(-0.0f), -inf},
        {fmath::log(inf), inf},
        {fmath::log1p(0.0f), 0.0f},
        {fmath::log1p(-0.0f), -0.0f},
        {fmath::log1p(-1.0f), -inf},
        {fmath::exp(0.0f), 1.0f},
        {fmath::exp(-inf), 0.0f},
        {fmath::exp(inf), inf},
        {fmath::exp(88.8f), inf},
        {fmath::exp(-104.0f), 0.0f},
        {fmath::expm1(0.0f), 0.0f},
        {fmath::expm1(-0.0f), -0.0f},
        {fmath::expm1(-inf), -1.0f},
        {fmath::expm1(-30.0f), -1.0f},
        {fmath::pow(2.0f, 10.0f), 1024.0f},
        {fmath::pow(nan, 0.0f), 1.0f},
        {fmath::pow(1.0f, nan), 1.0f},
        {fmath::pow(0.0f, 3.0f), 0.0f},
        {fmath::pow(-0.0f, 3.0f), -0.0f},
        {fmath::pow(-0.0f, 2.0f), 0.0f},
        {fmath::pow(0.0f, -1.0f), inf},
        {fmath::pow(-0.0f, -1.0f), -inf},
        {fmath::pow(-2.0f, 3.0f), -8.0f},
        {fmath::pow(-2.0f, -2.0f), 0.25f},
        {fmath::pow(-1.0f, inf), 1.0f},
        {fmath::pow(inf, -0.5f), 0.0f},
        {fmath::pow(-inf, 3.0f), -inf},
        {fmath::pow(0.5f, inf), 0.0f},
        {fmath::pow(8.0f, 1.0f / 3.0f), 2.0f},
        {fmath::atan(0.0f), 0.0f},
        {fmath::atan(-0.0f), -0.0f},
        {fmath::atan(inf), halfPi},
        {fmath::atan(-inf), -halfPi},
        {fmath::atan(1.0f), 0.785398185f},
        {fmath::acos(1.0f), 0.0f},
        {fmath::acos(-1.0f), pi},
        {fmath::acos(0.0f), halfPi},
        {fmath::acos(0.5f), 1.04719758f},
        {fmath::sin(0.0f), 0.0f},
        {fmath::sin(-0.0f), -0.0f},
        {fmath::cos(0.0f), 1.0f},
        {fmath::sinTurn(0.0f), 0.0f},
        {fmath::sinTurn(0.25f), 1.0f},
        {fmath::sinTurn(0.75f), -1.0f},
        {fmath::cosTurn(0.0f), 1.0f},
        {fmath::cosTurn(0.5f), -1.0f},
        {fmath::cosTurn(1.0f), 1.0f},
        {fmath::cosTurn(-0.25f), 0.0f},
        {fmath::sinTurn(1e30f), 0.0f},
        {fmath::cosTurn(1e30f), 1.0f},
    };
    for (std::size_t i = 0; i < exact.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(exact[i].first),
                  std::bit_cast<std::uint32_t>(exact[i].second))
            << "case " << i << ": " << exact[i].first << " against " << exact[i].second;
    }
    // Quarter turns give exact zeros (of either sign).
    EXPECT_EQ(fmath::sinTurn(0.5f), 0.0f);
    EXPECT_EQ(fmath::cosTurn(0.25f), 0.0f);
    EXPECT_EQ(fmath::cosTurn(0.75f), 0.0f);
    // Not a number.
    for (float x : {nan, -1.0f, -inf}) EXPECT_TRUE(std::isnan(fmath::log(x))) << x;
    for (float x : {nan, -1.5f}) EXPECT_TRUE(std::isnan(fmath::log1p(x))) << x;
    for (float x : {nan, inf, -inf}) {
        EXPECT_TRUE(std::isnan(fmath::sin(x))) << x;
        EXPECT_TRUE(std::isnan(fmath::cos(x))) << x;
        EXPECT_TRUE(std::isnan(fmath::sinTurn(x))) << x;
        EXPECT_TRUE(std::isnan(fmath::cosTurn(x))) << x;
    }
    for (float x : {nan, 1.0000001f, -2.0f}) EXPECT_TRUE(std::isnan(fmath::acos(x))) << x;
    EXPECT_TRUE(std::isnan(fmath::pow(-2.0f, 0.5f)));
    EXPECT_TRUE(std::isnan(fmath::pow(nan, 1.0f)));
    EXPECT_TRUE(std::isnan(fmath::exp(nan)));
    EXPECT_TRUE(std::isnan(fmath::atan(nan)));
    // Double precision.
    EXPECT_EQ(fmath::log(1.0), 0.0);
    EXPECT_EQ(fmath::log(0.0), -dinf);
    EXPECT_TRUE(std::isnan(fmath::log(-1.0)));
    EXPECT_EQ(fmath::log1p(-1.0), -dinf);
    EXPECT_EQ(fmath::log1p(0.0), 0.0);
    EXPECT_EQ(fmath::exp(0.0), 1.0);
    EXPECT_EQ(fmath::exp(710.0), dinf);
    EXPECT_EQ(fmath::exp(-746.0), 0.0);
    EXPECT_EQ(fmath::exp(-745.0), 0x1p-1074);  // the least subnormal
    EXPECT_EQ(fmath::erfc(0.0), 1.0);
    EXPECT_EQ(fmath::erfc(dinf), 0.0);
    EXPECT_EQ(fmath::erfc(-dinf), 2.0);
    EXPECT_EQ(fmath::erfc(30.0), 0.0);
    EXPECT_TRUE(std::isnan(fmath::erfc(std::numeric_limits<double>::quiet_NaN())));
}

TEST(FloatMath, OneLogarithmServesSeveralPowers)
{
    // The stopping power raises one energy to three powers from one logWide: the results must be
    // pow's and log's bit for bit, for every x that is not negative (zero, inf and NaN too).
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> xs = spread(0.0f, inf, 20001);
    xs.push_back(nan);
    for (float x : xs) {
        const double wide = fmath::logWide(x);
        const float log = fmath::log(x);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(wide)),
                  std::bit_cast<std::uint32_t>(log))
            << x;
        for (float y : {0.0091827f, 0.48493f, 1.0143f, -2.5f, 0.0f, inf, -inf}) {
            const float pow = fmath::pow(x, y), shared = fmath::powOfLog(wide, y);
            if (std::isnan(pow) && std::isnan(shared)) continue;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(shared), std::bit_cast<std::uint32_t>(pow))
                << x << "^" << y;
        }
    }
}

/// The text of a C++ source without its comments and string literals.
std::string codeOnly(const std::string& text)
{
    std::string code;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n') ++i;
            code += '\n';
        } else if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 1;
            code += ' ';
        } else if (text[i] == '"' || text[i] == '\'') {
            const char quote = text[i];
            for (++i; i < text.size() && text[i] != quote; ++i)
                if (text[i] == '\\') ++i;
            code += "\"\"";
        } else {
            code += text[i];
        }
    }
    return code;
}

TEST(FloatMath, ThePhysicsCallsNoTranscendentalFunctionOfTheCLibrary)
{
    // Every source under src/ but the module itself and the fit's double-precision statistics:
    // a call of sin, cos, log, exp, pow, atan, erfc and the like, with or without std:: and with
    // or without the f suffix, is one that fmath:: should make.
    namespace fs = std::filesystem;
    const fs::path src = fs::path(ALPHASIM_SOURCE_DIR) / "src";
    const std::regex call(
        R"((^|[^\w:.>])(std::)?(sin|cos|tan|asin|acos|atan|atan2|sinh|cosh|tanh|asinh|acosh|)"
        R"(atanh|log|log10|log1p|log2|exp|exp2|expm1|pow|erf|erfc|sincos|cbrt)[fl]?\s*\()");
    std::vector<std::string> found;
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const fs::path path = entry.path();
        const std::string relative = fs::relative(path, src).generic_string();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h"))
            continue;
        if (relative.rfind("fitting/", 0) == 0 || relative.rfind("common/float_math", 0) == 0)
            continue;
        ++files;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::istringstream lines(codeOnly(text.str()));
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            std::smatch match;
            if (std::regex_search(line, match, call))
                found.push_back(relative + ":" + std::to_string(number) + ": " + line);
        }
    }
    EXPECT_GT(files, 50);
    for (const std::string& line : found) ADD_FAILURE() << line;
}

}  // namespace
