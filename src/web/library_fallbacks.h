// library_fallbacks.h: std::to_chars and std::from_chars for float and double, and std::bit_cast,
// where the C++ library lacks them (the libc++ that emscripten 3.1.6 ships has the integer
// conversions only, and no bit_cast). The
// WebAssembly build includes this header before every source, so that the report's fixed fields,
// its free-form numbers and the deck's numbers come out and read in exactly as the native
// build's: the same shortest round-trip digits, the same choice between fixed and scientific
// notation, the same rounding of fixed fields and the same out-of-range answers.
//
// The work is done by the C library's correctly rounded printf and strtod; the functions live
// in namespace charconvFallback (tested natively against the real ones), and the std overloads
// below forward to them only when the library has none.
#pragma once

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace charconvFallback {

template <typename F> F parseFloating(const char* text);
template <> inline float parseFloating<float>(const char* text)
{
    return std::strtof(text, nullptr);
}
template <> inline double parseFloating<double>(const char* text)
{
    return std::strtod(text, nullptr);
}

/// Digits that always suffice to read a value back: 9 for float, 17 for double.
template <typename F> constexpr int roundTripDigits = sizeof(F) == 4 ? 9 : 17;

/// The decimal `digits` (no point) times 10^(exponent - digits + 1), as text strtod reads.
inline std::string scientificText(const std::string& digits, int exponent)
{
    std::string text = digits.substr(0, 1);
    if (digits.size() > 1) text += "." + digits.substr(1);
    return text + "e" + std::to_string(exponent);
}

/// One unit added to (or taken from) the last digit of `digits`; the exponent follows a carry
/// into a new leading digit or a borrow out of the leading one.
inline void stepLastDigit(std::string& digits, int& exponent, bool up)
{
    std::size_t i = digits.size();
    while (i-- > 0) {
        if (up) {
            if (digits[i] != '9') {
                ++digits[i];
                return;
            }
            digits[i] = '0';
        } else {
            if (digits[i] != '0') {
                --digits[i];
                break;
            }
            digits[i] = '9';
        }
    }
    if (up) {  // 99..9 + 1
        digits.insert(digits.begin(), '1');
        digits.pop_back();
        ++exponent;
    } else if (digits[0] == '0') {  // 10..0 - 1
        digits.erase(digits.begin());
        digits.push_back('9');
        --exponent;
    }
}

/// The shortest decimal digits (and the decimal exponent of the first) that read back as the
/// finite, positive `value`; of two such with the same count of digits, the nearer.
template <typename F> void shortestDigits(F value, std::string& digits, int& exponent)
{
    char text[64];
    for (int count = 1; count <= roundTripDigits<F>; ++count) {
        // The nearest decimal of `count` digits, from the exact binary value.
        std::snprintf(text, sizeof text, "%.*e", count - 1, static_cast<double>(value));
        const char* e = std::strchr(text, 'e');
        digits.clear();
        for (const char* c = text; c < e; ++c)
            if (*c != '.') digits += *c;
        exponent = std::atoi(e + 1);
        if (parseFloating<F>(text) == value) break;
        // The interval that reads back as `value` is lopsided at a power of two: the decimal of
        // the same length on the value's other side may lie in it where the nearest does not.
        std::string other = digits;
        int otherExponent = exponent;
        stepLastDigit(other, otherExponent,
                      std::strtod(text, nullptr) < static_cast<double>(value));
        if (parseFloating<F>(scientificText(other, otherExponent).c_str()) == value) {
            digits = other;
            exponent = otherExponent;
            break;
        }
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

inline std::to_chars_result copyOut(char* first, char* last, const std::string& text)
{
    if (static_cast<std::size_t>(last - first) < text.size())
        return {last, std::errc::value_too_large};
    std::memcpy(first, text.data(), text.size());
    return {first + text.size(), std::errc()};
}

/// std::to_chars(first, last, value): the shortest text that reads back as `value`, in fixed
/// notation unless scientific notation is shorter. With `fixedOnly`, std::to_chars(first, last,
/// value, std::chars_format::fixed): the same shortest digits, always in fixed notation.
template <typename F>
std::to_chars_result toCharsShortest(char* first, char* last, F value, bool fixedOnly = false)
{
    const std::string sign = std::signbit(value) ? "-" : "";
    if (std::isnan(value)) return copyOut(first, last, sign + "nan");
    if (std::isinf(value)) return copyOut(first, last, sign + "inf");
    if (value == 0) return copyOut(first, last, sign + "0");
    std::string digits;
    int exponent = 0;
    shortestDigits(std::fabs(value), digits, exponent);
    const int count = static_cast<int>(digits.size());

    const std::string exponentDigits = std::to_string(std::abs(exponent));
    std::string scientific = digits.substr(0, 1);
    if (count > 1) scientific += "." + digits.substr(1);
    scientific += exponent < 0 ? "e-" : "e+";
    if (exponentDigits.size() < 2) scientific += "0";
    scientific += exponentDigits;

    std::size_t fixedLength = 0;
    if (exponent >= 0) {
        fixedLength = static_cast<std::size_t>(count <= exponent + 1 ? exponent + 1 : count + 1);
    } else {
        fixedLength = static_cast<std::size_t>(count + 1 - exponent);
    }
    if (!fixedOnly && scientific.size() < fixedLength)
        return copyOut(first, last, sign + scientific);

    std::string fixed;
    if (exponent >= count - 1) {
        // A whole number: its digits as printf gives them, exactly, beyond the shortest ones.
        char text[400];
        std::snprintf(text, sizeof text, "%.0f", static_cast<double>(std::fabs(value)));
        fixed = text;
    } else if (exponent >= 0) {
        fixed = digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
                digits.substr(static_cast<std::size_t>(exponent + 1));
    } else {
        fixed = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return copyOut(first, last, sign + fixed);
}

/// std::to_chars(first, last, value, std::chars_format::fixed, decimals).
template <typename F>
std::to_chars_result toCharsFixed(char* first, char* last, F value, int decimals)
{
    if (std::isnan(value)) return copyOut(first, last, std::signbit(value) ? "-nan" : "nan");
    if (std::isinf(value)) return copyOut(first, last, std::signbit(value) ? "-inf" : "inf");
    const int length = std::snprintf(nullptr, 0, "%.*f", decimals, static_cast<double>(value));
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.*f", decimals, static_cast<double>(value));
    text.pop_back();
    return copyOut(first, last, text);
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline bool startsWithNoCase(const char* first, const char* last, const char* word)
{
    for (; *word != '\0'; ++word, ++first)
        if (first == last || (*first | 0x20) != *word) return false;
    return true;
}

/// std::from_chars(first, last, value) in the general format: an optional minus, digits with
/// an optional point, an optional exponent, or inf, infinity, nan; no plus and no blanks. A
/// value beyond the type's range, or one that is not zero but reads as zero, is out of range.
template <typename F>
std::from_chars_result fromChars(const char* first, const char* last, F& value)
{
    const char* p = first;
    const bool negative = p != last && *p == '-';
    if (negative) ++p;
    if (startsWithNoCase(p, last, "inf")) {
        const char* end = p + (startsWithNoCase(p, last, "infinity") ? 8 : 3);
        value = negative ? -INFINITY : INFINITY;
        return {end, std::errc()};
    }
    if (startsWithNoCase(p, last, "nan")) {
        const char* end = p + 3;
        if (end != last && *end == '(') {
            const char* close = end + 1;
            while (close != last &&
                   (isDigit(*close) || ((*close | 0x20) >= 'a' && (*close | 0x20) <= 'z') ||
                    *close == '_'))
                ++close;
            if (close != last && *close == ')') end = close + 1;
        }
        value = negative ? -NAN : NAN;
        return {end, std::errc()};
    }
    std::size_t mantissaDigits = 0;
    bool nonZero = false;
    while (p != last && isDigit(*p)) nonZero |= *p != '0', ++p, ++mantissaDigits;
    if (p != last && *p == '.') {
        ++p;
        while (p != last && isDigit(*p)) nonZero |= *p != '0', ++p, ++mantissaDigits;
    }
    if (mantissaDigits == 0) return {first, std::errc::invalid_argument};
    if (p != last && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q != last && (*q == '+' || *q == '-')) ++q;
        if (q != last && isDigit(*q)) {
            while (q != last && isDigit(*q)) ++q;
            p = q;
        }
    }
    const std::string text(first, p);
    const F parsed = parseFloating<F>(text.c_str());
    if (std::isinf(parsed) || (parsed == 0 && nonZero)) return {p, std::errc::result_out_of_range};
    value = parsed;
    return {p, std::errc()};
}

}  // namespace charconvFallback

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
namespace std {
inline to_chars_result to_chars(char* first, char* last, float value)
{
    return charconvFallback::toCharsShortest(first, last, value);
}
inline to_chars_result to_chars(char* first, char* last, double value)
{
    return charconvFallback::toCharsShortest(first, last, value);
}
inline to_chars_result to_chars(char* first, char* last, float value, chars_format format)
{
    if (format != chars_format::fixed) return {last, errc::invalid_argument};
    return charconvFallback::toCharsShortest(first, last, value, true);
}
inline to_chars_result to_chars(char* first, char* last, double value, chars_format format)
{
    if (format != chars_format::fixed) return {last, errc::invalid_argument};
    return charconvFallback::toCharsShortest(first, last, value, true);
}
inline to_chars_result to_chars(char* first, char* last, float value, chars_format format,
                                int decimals)
{
    if (format != chars_format::fixed) return {last, errc::invalid_argument};
    return charconvFallback::toCharsFixed(first, last, value, decimals);
}
inline to_chars_result to_chars(char* first, char* last, double value, chars_format format,
                                int decimals)
{
    if (format != chars_format::fixed) return {last, errc::invalid_argument};
    return charconvFallback::toCharsFixed(first, last, value, decimals);
}
inline from_chars_result from_chars(const char* first, const char* last, float& value)
{
    return charconvFallback::fromChars(first, last, value);
}
inline from_chars_result from_chars(const char* first, const char* last, double& value)
{
    return charconvFallback::fromChars(first, last, value);
}
}  // namespace std
#endif

#if defined(_LIBCPP_VERSION) && !defined(__cpp_lib_bit_cast)
namespace std {
template <typename To, typename From> constexpr To bit_cast(const From& from) noexcept
{
    static_assert(sizeof(To) == sizeof(From), "bit_cast between types of the same size");
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
