// The free-form record reader.
#include <gtest/gtest.h>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/records.h"

namespace {

// Binds an istringstream to a RecordReader through the reader's in pointer; in is declared first
// so it exists when the constructor stores its address, and the Deck must outlive every read.
struct Deck {
    std::istringstream in;
    RecordReader reader;
    explicit Deck(const std::string& text) : in(text) { reader.in = &in; }
};

TEST(Records, ValuesSeparatedByBlanksCommasAndLineEnds)
{
    // Blanks, commas and line ends all separate values, so this five-field record reads across
    // three lines and stops after taking 5.
    Deck deck("1.5, 2  3\n4\n5 6 ignored\n7\n");
    float a = 0, b = 0, c = 0, d = 0, e = 0;
    const Field fields[] = {realField(a, "a"), realField(b, "b"), realField(c, "c"),
                            realField(d, "d"), realField(e, "e")};
    EXPECT_EQ(readRecord(deck.reader, fields).status, ReadStatus::ok);
    EXPECT_FLOAT_EQ(a, 1.5f);
    EXPECT_FLOAT_EQ(b, 2.0f);
    EXPECT_FLOAT_EQ(c, 3.0f);
    EXPECT_FLOAT_EQ(d, 4.0f);
    EXPECT_FLOAT_EQ(e, 5.0f);
    // The rest of the last line read ("6 ignored") is dropped: the next record starts at "7".
    int next = 0;
    const Field one[] = {integerField(next, "next")};
    EXPECT_EQ(readRecord(deck.reader, one).status, ReadStatus::ok);
    EXPECT_EQ(next, 7);
    // lineNumber counts lines read so far: the line holding 7 is the fourth.
    EXPECT_EQ(deck.reader.lineNumber, 4);
}

TEST(Records, EmptyValuesAndSlashLeaveFieldsUnchanged)
{
    // Two commas in a row make an empty value, which leaves its field as it was; the record ends
    // at 3 and the next starts on the line ",5".
    Deck deck("1,,3\n,5\n7 /\n8\n");
    int a = -1, b = -1, c = -1;
    const Field fields[] = {integerField(a, "a"), integerField(b, "b"), integerField(c, "c")};
    readRecord(deck.reader, fields);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, 3);
    a = b = c = -1;
    readRecord(deck.reader, fields);  // ",5" then "7 /": a empty, b = 5, c = 7
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, 5);
    EXPECT_EQ(c, 7);
    a = b = c = -1;
    // A slash ends the record at once: a takes 9, b and c keep their old values, and 10 and 11 are
    // never read.
    Deck slash("9 / 10 11\n");
    readRecord(slash.reader, fields);
    EXPECT_EQ(a, 9);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, -1);
}

TEST(Records, RepeatFactors)
{
    // 3*2.5 stands for three values of 2.5, filling a, b and c, so the plain 1 goes to d.
    Deck deck("3*2.5 1\n2* 4\n");
    float v[4] = {};
    const Field fields[] = {realField(v[0], "a"), realField(v[1], "b"), realField(v[2], "c"),
                            realField(v[3], "d")};
    readRecord(deck.reader, fields);
    EXPECT_FLOAT_EQ(v[0], 2.5f);
    EXPECT_FLOAT_EQ(v[1], 2.5f);
    EXPECT_FLOAT_EQ(v[2], 2.5f);
    EXPECT_FLOAT_EQ(v[3], 1.0f);
    float w[3] = {-1, -1, -1};
    const Field three[] = {realField(w[0], "a"), realField(w[1], "b"), realField(w[2], "c")};
    readRecord(deck.reader, three);  // "2*" is two empty values
    EXPECT_FLOAT_EQ(w[0], -1.0f);
    EXPECT_FLOAT_EQ(w[1], -1.0f);
    EXPECT_FLOAT_EQ(w[2], 4.0f);
}

TEST(Records, TextsAnswersAndQuotes)
{
    // Quoted text may hold blanks and is padded with blanks to the field width; longer text is cut
    // to it, and whatever follows the record's last value on a line is dropped.
    Deck deck("'PIPS 450 mm2' rest\nlibrary.xml\nyes\n\"it's\"\na-name-longer-than-ten\n");
    std::string name, file, quoted, shortName;
    char answer = 'n';
    const Field f1[] = {textField(name, 20, "name")};
    readRecord(deck.reader, f1);
    // 'PIPS 450 mm2' has 12 characters, so 8 blanks bring it to width 20.
    EXPECT_EQ(name, "PIPS 450 mm2        ");
    const Field f2[] = {textField(file, 12, "file")};
    readRecord(deck.reader, f2);
    EXPECT_EQ(file, "library.xml ");
    const Field f3[] = {answerField(answer, "answer")};
    readRecord(deck.reader, f3);
    EXPECT_EQ(answer, 'y');
    const Field f4[] = {textField(quoted, 4, "quoted")};
    readRecord(deck.reader, f4);
    // Double quotes let the text contain an apostrophe; at 4 characters it fills width 4 with no
    // padding.
    EXPECT_EQ(quoted, "it's");
    const Field f5[] = {textField(shortName, 10, "nuclide")};
    readRecord(deck.reader, f5);
    EXPECT_EQ(shortName, "a-name-lon");
}

TEST(Records, UnquotedNameStopsAtTheFirstBlank)
{
    // Without quotes the name ends at the first blank, so only PIPS is read and padded to 8.
    Deck deck("PIPS 450 mm2\n");
    std::string name;
    const Field f[] = {textField(name, 8, "name")};
    readRecord(deck.reader, f);
    EXPECT_EQ(name, "PIPS    ");
}

TEST(Records, BadValuesAndEndOfInput)
{
    Deck deck("\n12 abc\n");
    int a = 0, b = 0;
    const Field fields[] = {integerField(a, "first"), integerField(b, "second")};
    ReadResult r = readRecord(deck.reader, fields);
    EXPECT_EQ(r.status, ReadStatus::badValue);
    EXPECT_EQ(r.field, "second");
    EXPECT_EQ(r.token, "abc");
    EXPECT_EQ(r.line, 2);
    EXPECT_EQ(a, 12);
    // No lines remain, so the read fails at its first field with endOfFile.
    r = readRecord(deck.reader, fields);
    EXPECT_EQ(r.status, ReadStatus::endOfFile);
    EXPECT_EQ(r.field, "first");

    Deck partial("1\n");
    // Input running out mid-record reports endOfFile naming the field still wanting a value.
    r = readRecord(partial.reader, fields);
    EXPECT_EQ(r.status, ReadStatus::endOfFile);
    EXPECT_EQ(r.field, "second");
}

TEST(Records, IntegerFieldMustHoldAnInteger)
{
    // 3.9 is rejected for an integer field, not truncated to 3.
    Deck deck("3.9\n");
    int n = 0;
    const Field f[] = {integerField(n, "n")};
    EXPECT_EQ(readRecord(deck.reader, f).status, ReadStatus::badValue);
}

TEST(Records, NumberForms)
{
    struct Case {
        const char* token;
        bool ok;
        float value;
    };
    // D is taken as an exponent letter like e; 1e-50 underflows to 0 and is accepted, while 1e50
    // overflows and is rejected, as are nan, inf, an exponent without digits or mantissa, and an
    // empty token.
    const Case cases[] = {{"1.5e3", true, 1500.0f}, {"1.5D3", true, 1500.0f}, {"+7", true, 7.0f},
                          {"-.5", true, -0.5f},     {"2.", true, 2.0f},       {"1e-50", true, 0.0f},
                          {"1e50", false, 0},       {"abc", false, 0},        {"1.2.3", false, 0},
                          {"nan", false, 0},        {"inf", false, 0},        {"e5", false, 0},
                          {"5e", false, 0},         {"0.001", true, 0.001f},  {"", false, 0}};
    for (const auto& c : cases) {
        float value = -99.0f;
        EXPECT_EQ(parseRealToken(c.token, value), c.ok) << c.token;
        if (c.ok) {
            EXPECT_FLOAT_EQ(value, c.value) << c.token;
        }
    }
    int n = 0;
    EXPECT_TRUE(parseIntegerToken("+12", n));
    EXPECT_EQ(n, 12);
    // Eleven digits overflow int and are rejected; exponent notation is refused even when its
    // value is whole.
    EXPECT_FALSE(parseIntegerToken("99999999999", n));
    EXPECT_FALSE(parseIntegerToken("1e3", n));
}

TEST(Records, WindowsLineEndsAndTabs)
{
    // A tab separates values like a blank, and the carriage return before each newline is not
    // taken into a token.
    Deck deck("1\t2\r\n3\r\n");
    int a = 0, b = 0, c = 0;
    const Field two[] = {integerField(a, "a"), integerField(b, "b")};
    readRecord(deck.reader, two);
    const Field one[] = {integerField(c, "c")};
    readRecord(deck.reader, one);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
}

}  // namespace

namespace {

TEST(Records, TraceGivesEachValuesPlaceAndTheLastLineOfEachRecord)
{
    // A record over two lines after a blank one, then a quoted text, an empty value and a
    // repeat: only plain tokens can be replaced in place.
    Deck deck("\n1.5\n  22 comment\n'a b' x\n,7\n2*3\n");
    // With trace set, readRecord fills the entry pushed before each read rather than adding one,
    // as the size of 4 afterwards shows.
    std::vector<RecordPlace> trace;
    deck.reader.trace = &trace;
    float a = 0, b = 0;
    std::string name;
    int c = 0, d = 0, e = 0, f = 0;
    const Field first[] = {realField(a, "a"), realField(b, "b")};
    const Field second[] = {textField(name, 5, "name")};
    const Field third[] = {integerField(c, "c"), integerField(d, "d")};
    const Field fourth[] = {integerField(e, "e"), integerField(f, "f")};
    for (const auto& [label, fields] : {std::pair{"A", std::span<const Field>(first)},
                                        {"B", second},
                                        {"C", third},
                                        {"D", fourth}}) {
        trace.push_back({label, {}});
        ASSERT_EQ(readRecord(deck.reader, fields).status, ReadStatus::ok);
    }
    ASSERT_EQ(trace.size(), 4u);
    const std::vector<int> lastLines = {trace[0].lastLine, trace[1].lastLine, trace[2].lastLine,
                                        trace[3].lastLine};
    EXPECT_EQ(lastLines, (std::vector<int>{3, 4, 5, 6}));
    const FieldPlace& b22 = trace[0].fields[1];
    EXPECT_EQ(std::tuple(b22.line, b22.column, b22.length, b22.single),
              std::tuple(3, std::size_t{2}, std::size_t{2}, true));
    const FieldPlace& quoted = trace[1].fields[0];
    // The quoted text's place starts at its opening quote and spans both quotes, five characters,
    // and it is not single.
    EXPECT_EQ(std::tuple(quoted.line, quoted.column, quoted.length, quoted.single),
              std::tuple(4, std::size_t{0}, std::size_t{5}, false));
    EXPECT_FALSE(trace[2].fields[0].single);  // the empty value
    EXPECT_TRUE(trace[2].fields[1].single);
    EXPECT_FALSE(trace[3].fields[0].single);  // 2*3
    // 2*3 still gives one place per field, two entries from one token.
    EXPECT_EQ(trace[3].fields.size(), 2u);
}

}  // namespace
