// dates.cpp: ISO 8601 dates and the time between them.
#include "fitting/dates.h"

#include <cctype>

namespace {

/// `count` digits at `at` of `text` as a number; -1 when they are not all digits.
int digitsAt(std::string_view text, std::size_t at, std::size_t count)
{
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
        value = 10 * value + (text[i] - '0');
    }
    return value;
}

bool leapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int daysInMonth(int year, int month)
{
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return days[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
}

/// The zone after a time: "Z", "+hh:mm", "+hhmm" or "+hh" (or "-"); none for anything else.
std::optional<int> zoneMinutes(std::string_view zone)
{
    if (zone == "Z" || zone == "z") return 0;
    if (zone.size() < 3 || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
    const int hours = digitsAt(zone, 1, 2);
    int minutes = 0;
    if (zone.size() == 6 && zone[3] == ':') {
        minutes = digitsAt(zone, 4, 2);
    } else if (zone.size() == 5) {
        minutes = digitsAt(zone, 3, 2);
    } else if (zone.size() != 3) {
        return std::nullopt;
    }
    if (hours < 0 || hours > 14 || minutes < 0 || minutes > 59) return std::nullopt;
    const int total = 60 * hours + minutes;
    return zone[0] == '-' ? -total : total;
}

}  // namespace

long long daysFromCivil(int year, int month, int day)
{
    // Whole years before this one, each 365 days and a leap day every 4th year but the
    // centuries not divisible by 400; then the months before this one.
    const long long y = year - 1;
    long long days = 365 * y + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < month; ++m) days += daysInMonth(year, m);
    return days + day - 1;
}

std::optional<DateTime> parseIsoDateTime(std::string_view text)
{
    DateTime t;
    t.text = std::string(text);
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' || year < 1 || month < 1 ||
        month > 12 || day < 1 || day > daysInMonth(year, month)) {
        return std::nullopt;
    }
    double seconds = 86400.0 * static_cast<double>(daysFromCivil(year, month, day));
    std::string_view rest = text.substr(10);
    if (!rest.empty()) {
        if (rest[0] != 'T' && rest[0] != 't' && rest[0] != ' ') return std::nullopt;
        const int hour = digitsAt(rest, 1, 2);
        const int minute = digitsAt(rest, 4, 2);
        if (rest.size() < 6 || rest[3] != ':' || hour < 0 || hour > 23 || minute < 0 ||
            minute > 59) {
            return std::nullopt;
        }
        seconds += 3600.0 * hour + 60.0 * minute;
        rest.remove_prefix(6);
        if (!rest.empty() && rest[0] == ':') {
            const int second = digitsAt(rest, 1, 2);
            if (second < 0 || second > 59) return std::nullopt;
            seconds += second;
            rest.remove_prefix(3);
            if (!rest.empty() && rest[0] == '.') {
                std::size_t n = 1;
                double scale = 0.1;
                while (n < rest.size() && std::isdigit(static_cast<unsigned char>(rest[n]))) {
                    seconds += scale * (rest[n] - '0');
                    scale *= 0.1;
                    ++n;
                }
                if (n == 1) return std::nullopt;
                rest.remove_prefix(n);
            }
        }
        if (!rest.empty()) {
            t.offsetMinutes = zoneMinutes(rest);
            if (!t.offsetMinutes) return std::nullopt;
        }
    }
    t.seconds = seconds;
    return t;
}

double secondsBetween(const DateTime& from, const DateTime& to)
{
    // A time that does not say its offset is read on the other one's clock.
    const int fromOffset = from.offsetMinutes.value_or(to.offsetMinutes.value_or(0));
    const int toOffset = to.offsetMinutes.value_or(from.offsetMinutes.value_or(0));
    return (to.seconds - 60.0 * toOffset) - (from.seconds - 60.0 * fromOffset);
}

bool zonesMixed(const DateTime& a, const DateTime& b)
{
    return a.offsetMinutes.has_value() != b.offsetMinutes.has_value();
}
