// ISO 8601 dates and the seconds between them: the calendar's leap years, the zones, and the
// texts that are not dates.
#include <gtest/gtest.h>

#include "fitting/dates.h"

namespace {

// Returns the signed seconds from the first text to the second. If either text fails to parse, it
// records a failure and returns 0, so the remaining cases still run.
double between(const char* from, const char* to)
{
    const std::optional<DateTime> a = parseIsoDateTime(from), b = parseIsoDateTime(to);
    EXPECT_TRUE(a && b) << from << " " << to;
    return a && b ? secondsBetween(*a, *b) : 0.0;
}

TEST(Dates, TheCalendarCountsItsLeapDays)
{
    // 0001-01-01 to 1970-01-01: 1969 years, 477 of them leap years (492 fourth years less the
    // 15 centuries 100..1900 not divisible by 400).
    EXPECT_EQ(daysFromCivil(1970, 1, 1), 1969 * 365 + 477);
    // Day 0 is 0001-01-01, the first day the calendar counts.
    EXPECT_EQ(daysFromCivil(1, 1, 1), 0);
    // Each case counts from `from` to `to`, negative when `to` is earlier. A date alone reads as
    // midnight, a space may stand for T, and +0100, +01 and +01:00 are the same offset.
    // 12:00-05:30 is 17:30 UTC, which lies 19800 s after the Z time.
    const struct {
        const char *from, *to;
        double seconds;
    } cases[] = {
        {"2024-02-28", "2024-03-01", 2 * 86400.0},  // 2024 is a leap year
        {"2023-02-28", "2023-03-01", 86400.0},
        {"1900-02-28", "1900-03-01", 86400.0},      // a century, not a leap year
        {"2000-02-28", "2000-03-01", 2 * 86400.0},  // divisible by 400: a leap year
        {"2023-12-31T23:59:59", "2024-01-01T00:00:01", 2.0},
        {"2024-03-11T08:00", "2024-03-11 09:30:15.25", 5415.25},
        {"2024-03-11T12:00:00Z", "2024-03-11T13:00:00+01:00", 0.0},
        {"2024-03-11T12:00:00-05:30", "2024-03-11T12:00:00Z", -19800.0},
        {"2024-03-11T12:00:00+0100", "2024-03-11T12:00:00+01", 0.0},
        {"2024-03-14", "2024-03-11", -3 * 86400.0},
    };
    // The comparison is exact because every expected value is a whole or quarter second, which a
    // double holds exactly.
    for (const auto& c : cases)
        EXPECT_EQ(between(c.from, c.to), c.seconds) << c.from << " " << c.to;
}

// A time without an offset is read on the zoned time's clock in either order, so both differences
// are 0. zonesMixed is true only for a pair of one time with an offset and one without.
TEST(Dates, ATimeWithoutZoneIsReadOnTheOthersClock)
{
    const DateTime local = *parseIsoDateTime("2024-03-11T12:00");
    const DateTime zoned = *parseIsoDateTime("2024-03-11T12:00+02:00");
    EXPECT_FALSE(local.offsetMinutes.has_value());
    EXPECT_EQ(*zoned.offsetMinutes, 120);
    EXPECT_EQ(secondsBetween(local, zoned), 0.0);
    EXPECT_EQ(secondsBetween(zoned, local), 0.0);
    EXPECT_TRUE(zonesMixed(local, zoned));
    EXPECT_FALSE(zonesMixed(local, local));
    EXPECT_FALSE(zonesMixed(zoned, zoned));
    EXPECT_EQ(zoned.text, "2024-03-11T12:00+02:00");
}

TEST(Dates, TextsThatAreNoDatesAreRefused)
{
    // Refused: a 29 February outside a leap year, a day past the month's end, hour 24, second 60,
    // an offset of 15 hours or of 60 minutes, a missing minute, a point with no fraction digits,
    // trailing text, and year 0, which lies before day 0.
    for (const char* text : {"",
                             "2024",
                             "2024-3-11",
                             "2024/03/11",
                             "11.03.2024",
                             "2023-02-29",
                             "2024-13-01",
                             "2024-00-10",
                             "2024-04-31",
                             "2024-03-11T24:00",
                             "2024-03-11T12:60",
                             "2024-03-11T12",
                             "2024-03-11T12:00:60",
                             "2024-03-11T12:00:00.",
                             "2024-03-11T12:00+15:00",
                             "2024-03-11T12:00+01:60",
                             "2024-03-11T12:00 UTC",
                             "2024-03-11x",
                             "0000-01-01",
                             "2024-03-11T12:00:00Zjunk"}) {
        EXPECT_FALSE(parseIsoDateTime(text).has_value()) << text;
    }
}

}  // namespace
