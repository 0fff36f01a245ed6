// number_text.h: numbers as the fit's tables and messages print them.
#pragma once

#include <string>

/// `value` with `decimals` figures after the point (printf's %.*f), however long it gets.
std::string fixed(double value, int decimals);

/// `value` to `digits` significant figures (printf's %.*g); "undetermined" when it is not
/// finite, a value the fit could not find.
std::string general(double value, int digits);
