// Numbers as the fit's tables and messages print them: printf's fixed and general forms, any
// length, and a word for a value the fit could not find.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

#include "fitting/number_text.h"

TEST(NumberText, FixedAndGeneralForms)
{
    struct Case {
        std::string text, expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {fixed(1234.5678, 2), "1234.57"},
        {fixed(12.0, 0), "12"},
        {fixed(-0.25, 3), "-0.250"},
        {general(0.000123456789, 5), "0.00012346"},
        {general(123456789.0, 7), "1.234568e+08"},
        {general(-2.5, 5), "-2.5"},
        {general(nan, 5), "undetermined"},
        {general(inf, 7), "undetermined"},
        {general(-inf, 7), "undetermined"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(NumberText, FixedIsNotCutShort)
{
    // 2^240, exact in a double: all 73 digits, where a fixed buffer of 64 characters cut it.
    EXPECT_EQ(fixed(std::ldexp(1.0, 240), 2),
              "1766847064778384329583297500742918515827483896875618958121606201292619776.00");
}
