// number_text.cpp: numbers as the fit's tables and messages print them.
#include "fitting/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

/// printf's `format`, with one precision and one value, into a string of the length it needs.
std::string printed(const char* format, int precision, double value)
{
    const int length = std::snprintf(nullptr, 0, format, precision, value);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, format, precision, value);
    return text;
}

}  // namespace

std::string fixed(double value, int decimals) { return printed("%.*f", decimals, value); }

std::string general(double value, int digits)
{
    if (!std::isfinite(value)) return "undetermined";
    return printed("%.*g", digits, value);
}
