// dates.h: the dates of a measurement (a reference date, a count's start, a certificate's
// date) as ISO 8601 texts, and the time between two of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

/// A date and time as written: seconds on its own clock, and that clock's offset from UTC when
/// the text gives one.
struct DateTime {
    double seconds = 0.0;              // since 0001-01-01T00:00:00 on the clock it was written on
    std::optional<int> offsetMinutes;  // east of UTC ("+01:00" is 60, "Z" is 0); none: not said
    std::string text;                  // as written
};

/// An ISO 8601 date and time: "YYYY-MM-DD", optionally followed by "T" (or a blank) and
/// "hh:mm", "hh:mm:ss" or "hh:mm:ss.fff", then optionally "Z", "+hh:mm", "-hh:mm" or "+hhmm".
/// A date alone is its midnight. None when the text is not such a date or the date does not
/// exist (2023-02-29, 24:00).
std::optional<DateTime> parseIsoDateTime(std::string_view text);

/// Seconds from `from` to `to` (negative when `to` comes first). When only one of them says
/// its offset from UTC, the other is read on the same clock; when neither does, both are.
double secondsBetween(const DateTime& from, const DateTime& to);

/// Whether one of the two gives its offset from UTC and the other does not (secondsBetween then
/// reads the second on the first one's clock, which a note should say).
bool zonesMixed(const DateTime& a, const DateTime& b);

/// Days since 0001-01-01 of a date of the Gregorian calendar (carried back before 1582).
long long daysFromCivil(int year, int month, int day);
