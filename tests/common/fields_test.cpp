// Fixed fields and free-form lines.
#include <gtest/gtest.h>

#include "common/fields.h"

namespace {

// One row of the table: a value, the width and decimals of its field, and the exact text the field
// must hold.
struct FixedCase {
    float value;
    int width;
    int decimals;
    const char* text;
};

TEST(FieldF, TableOfCases)
{
    // Values too wide for their field, such as 1000.0 needing seven characters in six, fill it
    // with asterisks; 0.5 and 1.5 at zero decimals round to the even 0 and 2; negative zero keeps
    // its sign.
    const FixedCase cases[] = {
        {12.5f, 6, 2, " 12.50"},   {-3.14159f, 8, 4, " -3.1416"}, {1000.0f, 6, 2, "******"},
        {999.99f, 6, 2, "999.99"}, {0.5f, 6, 0, "     0"},        {1.5f, 6, 0, "     2"},
        {0.0f, 7, 5, "0.00000"},   {-0.0f, 7, 4, "-0.0000"},      {1e10f, 9, 4, "*********"},
        {0.3f, 6, 4, "0.3000"},    {90.0f, 10, 4, "   90.0000"},  {1.5f, 10, 4, "    1.5000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fieldF(c.value, c.width, c.decimals), c.text)
            << c.value << " f" << c.width << "." << c.decimals;
    }
}

TEST(FieldF, NotFiniteIsAsterisks)
{
    EXPECT_EQ(fieldF(std::numeric_limits<float>::quiet_NaN(), 7, 3), "*******");
    EXPECT_EQ(fieldF(std::numeric_limits<float>::infinity(), 5, 1), "*****");
}

TEST(FieldI, TableOfCases)
{
    EXPECT_EQ(fieldI(42, 5), "   42");
    // The minus sign takes a column of the width, so -420 cannot fit in three.
    EXPECT_EQ(fieldI(-42, 3), "-42");
    EXPECT_EQ(fieldI(-420, 3), "***");
    EXPECT_EQ(fieldI(10, 1), "*");
    EXPECT_EQ(fieldI(9, 1), "9");
}

TEST(FormattedLine, PendingBlanksAreDroppedAtTheEnd)
{
    FormattedLine line;
    addText(line, "Energy");
    // Blanks from addX stay pending: lineText drops them at the end, and they are written only
    // once more text follows.
    addX(line, 4);
    EXPECT_EQ(lineText(line), "Energy");
    addText(line, "-");
    EXPECT_EQ(lineText(line), "Energy    -");
    addI(line, 7, 3);
    addX(line, 2);
    EXPECT_EQ(lineText(line), "Energy    -  7");
}

TEST(FormattedLine, TextFieldsKeepTheirTrailingBlanks)
{
    FormattedLine line;
    addText(line, "Detector name: ");
    // Blanks that come from padded text are kept, unlike pending ones.
    addText(line, padText("PIPS", 8));
    EXPECT_EQ(lineText(line), "Detector name: PIPS    ");
}

TEST(FreeLine, LeadingBlankAndNumbersSetOff)
{
    EXPECT_EQ(freeLine(), " ");
    EXPECT_EQ(freeLine("Lognorm(1): Minimum diameter = ", 0.5f, " microm"),
              " Lognorm(1): Minimum diameter = 0.5 microm");
    // A number after text that ends without a blank is set off by one blank, and 5486.0f prints as
    // 5486.
    EXPECT_EQ(freeLine("Number of decays restricted: ", 12, " instead of", 40),
              " Number of decays restricted: 12 instead of 40");
    EXPECT_EQ(freeLine(100000, 0.25f, 1.5f), " 100000 0.25 1.5");
    EXPECT_EQ(freeLine(5486.0f), " 5486");
    EXPECT_EQ(freeLine(0.1f), " 0.1");
}

TEST(Text, PadAndTrim)
{
    EXPECT_EQ(padText("dummy", 10), "dummy     ");
    // padText cuts text longer than the width.
    EXPECT_EQ(padText("a-very-long-name", 5), "a-ver");
    EXPECT_EQ(trimRight("ab  "), "ab");
    EXPECT_EQ(trimRight("    "), "");
}

}  // namespace
