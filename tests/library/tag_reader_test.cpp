// tag_reader_test.cpp: the XML dialect reader, element by element.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "common/fields.h"
#include "library/library_test_support.h"
#include "library/tag_reader.h"

namespace {

struct Element {
    std::string tag;  // trailing blanks removed
    bool endTag = false;
    std::vector<std::string> attributes;  // "name=value", trailing blanks removed
    std::vector<std::string> data;        // the first `dataCount` items as stored (20 characters)
    bool operator==(const Element&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Element& e)
{
    out << (e.endTag ? "</" : "<") << e.tag << ">";
    for (const auto& a : e.attributes) out << " @" << a;
    for (const auto& d : e.data) out << " [" << d << "]";
    return out;
}

Element current(const TagReader& reader)
{
    Element e{std::string(trimRight(reader.tag)), reader.endTag, {}, {}};
    for (int i = 0; i < reader.attributeCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        e.attributes.push_back(std::string(trimRight(reader.attributeNames[k])) + "=" +
                               std::string(trimRight(reader.attributeValues[k])));
    }
    for (int i = 0; i < reader.dataCount; ++i)
        e.data.push_back(reader.data[static_cast<std::size_t>(i)]);
    return e;
}

std::string item(const std::string& text) { return padText(text, 20); }

/// Writes `content` to a scratch file and opens the reader on it.
TagReader openOn(const std::string& content, bool compress = true)
{
    const auto folder = makeScratchFolder("tagreader");
    writeFile(folder, "lib.xml", content);
    TagReader reader;
    openTagReader(reader, (folder / "lib.xml").string() + "   ", true);
    setCompressData(reader, compress);
    return reader;
}

/// Every element up to the end of the file or an error; gives up after `limit` calls.
std::vector<Element> readAll(TagReader& reader, int limit = 1000)
{
    std::vector<Element> elements;
    for (int calls = 0; calls < limit && !reader.closed; ++calls) {
        nextElement(reader);
        if (reader.error) break;
        elements.push_back(current(reader));
        if (!tagReaderOk(reader)) break;
    }
    return elements;
}

TEST(TagReader, ReadsStartAndEndTagsWithTheirText)
{
    TagReader reader = openOn("<?xml version=\"1.0\"?>\n"
                              "   <?skipped too?>\n"
                              "  <nuclide>\n"
                              "  <name>Am-241</name>\n"
                              "</nuclide>\n");
    const std::vector<Element> expected = {
        {"nuclide", false, {}, {}},
        {"name", false, {}, {item("Am-241")}},
        {"name", true, {}, {}},
        {"nuclide", true, {}, {}},
    };
    EXPECT_EQ(readAll(reader), expected);
    EXPECT_FALSE(reader.error);
    EXPECT_TRUE(reader.endOfFile);
}

TEST(TagReader, ReadsAttributesAndSelfClosingElements)
{
    TagReader reader = openOn("<library version=\"2\" kind = \"alpha data\">\n"
                              "<line id=\"7\"/>\n"
                              "<a />x\n"
                              "<b/>\n"
                              "<c id=\"unclosed>\n");
    const std::vector<Element> expected = {
        {"library", false, {"version=2", "kind=alpha data"}, {}},
        {"line", true, {"id=7"}, {}},
        // Written with a blank before "/>": a start tag that ends itself.
        {"a", true, {}, {item("x")}},
        // Written without it: the slash belongs to the tag.
        {"b/", false, {}, {}},
        // No closing quote: the value is empty and the rest of the line goes on after the opening
        // one.
        {"c", false, {"id="}, {}},
    };
    EXPECT_EQ(readAll(reader), expected);
}

TEST(TagReader, CommentsAreElementsWhoseTagBeginsWithTheMark)
{
    TagReader reader = openOn("<!-- energies in keV, levels from 1 -->\n<name>x</name>\n");
    const std::vector<Element> elements = readAll(reader);
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0], (Element{"!--", false, {}, {}}));
    EXPECT_EQ(elements[1], (Element{"name", false, {}, {item("x")}}));
}

TEST(TagReader, JoinsATagSpreadOverLines)
{
    TagReader reader = openOn("<line\n     id=\"3\"\n  >5.5</line>\n");
    const std::vector<Element> elements = readAll(reader);
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements[0], (Element{"line", false, {"id=3"}, {item("5.5")}}));
}

TEST(TagReader, DataOnFollowingLinesIsCutBeforeItsBlanksGo)
{
    // A value on the next line is cut to that line's first 20 characters, then left-adjusted.
    TagReader reader = openOn("<a>\n      12.5\n</a>\n<b>\n" + std::string(25, ' ') + "7.25</b>\n" +
                              "<c>one\ntwo\n   three</c>\n");
    const std::vector<Element> elements = readAll(reader);
    ASSERT_EQ(elements.size(), 6u);
    EXPECT_EQ(elements[0], (Element{"a", false, {}, {item("12.5")}}));
    EXPECT_EQ(elements[2], (Element{"b", false, {}, {}}));
    EXPECT_EQ(elements[4], (Element{"c", false, {}, {item("one"), item("two"), item("three")}}));
}

TEST(TagReader, WithoutCompressionTheItemsStayAsStored)
{
    TagReader reader = openOn("<a>\n   12.5\n</a>\n", false);
    nextElement(reader);
    EXPECT_EQ(current(reader), (Element{"a", false, {}, {item(""), item("   12.5"), item("")}}));
}

TEST(TagReader, CutsTagsAndItemsToTwentyCharacters)
{
    TagReader reader = openOn("<aVeryLongTagNameOfTwentyFiveX>0123456789abcdefghijKLMN</"
                              "aVeryLongTagNameOfTwentyFiveX>\n");
    nextElement(reader);
    EXPECT_EQ(current(reader),
              (Element{"aVeryLongTagNameOfTw", false, {}, {"0123456789abcdefghij"}}));
}

TEST(TagReader, DropsCharactersBeyondTheBuffer)
{
    // The closing '>' stands at column 1001, so the tag never closes.
    TagReader reader = openOn("<a" + std::string(998, 'x') + ">\n");
    nextElement(reader);
    EXPECT_TRUE(reader.error);
    EXPECT_TRUE(reader.closed);
}

TEST(TagReader, ALineOfAThousandCharactersWithoutABlankHasAnEmptyTag)
{
    // No blank in the buffer: the blank position is 0, below the '>', so the tag ends there and
    // is empty; the rest of the line is read as attributes (none: no '=') up to the '>'.
    for (const std::string start : {"<", "</"}) {
        SCOPED_TRACE(start);
        const std::string element = start + "numberOfLines>5";
        TagReader reader =
            openOn(element + std::string(1000 - element.size(), 'x') + "\n<a>1</a>\n");
        nextElement(reader);
        ASSERT_FALSE(reader.error);
        EXPECT_EQ(reader.tag, std::string(20, ' '));
        EXPECT_EQ(reader.endTag, start == "</");
        nextElement(reader);
        EXPECT_EQ(current(reader), (Element{"a", false, {}, {item("1")}}));
    }
}

TEST(TagReader, ReadsCrLfLinesLikeLfLines)
{
    TagReader reader = openOn("<?xml version=\"1.0\"?>\r\n<a>\r\n  1.5\r\n</a>\r\n");
    nextElement(reader);
    EXPECT_EQ(current(reader), (Element{"a", false, {}, {item("1.5")}}));
}

TEST(TagReader, LimitsAttributesAndDataItems)
{
    std::string attributes;
    for (int i = 1; i <= 21; ++i)
        attributes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    TagReader reader =
        openOn("<many" + attributes + ">\n<text>1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12</text>\n");
    nextElement(reader);
    EXPECT_TRUE(reader.tooManyAttributes);
    EXPECT_EQ(reader.attributeCount, 20);
    EXPECT_EQ(trimRight(reader.attributeValues[19]), "20");
    EXPECT_TRUE(tagReaderOk(reader));  // the too-many conditions do not count

    nextElement(reader);
    EXPECT_FALSE(reader.tooManyAttributes);  // cleared by the next call
    EXPECT_EQ(trimRight(reader.tag), "text");
    EXPECT_TRUE(reader.tooManyData);
    EXPECT_EQ(reader.dataCount, 10);
    EXPECT_EQ(reader.data[9], item("10"));
}

struct FailureCase {
    const char* name;
    std::string content;  // nullopt-like: empty name means no file
    std::string tagAtError;
};

TEST(TagReader, FailuresSetTheErrorConditionAndClose)
{
    const std::vector<FailureCase> cases = {
        {"ends inside a tag", "<?xml?>\n<a>1</a>\n<lineEnergy\n", "a"},
        {"ends inside an attribute list", "<a>\n<line id=\"1\"", "a"},
        {"equals sign in a comment", "<!-- energies = keV -->\n", "!--"},
        {"attribute without quotes", "<line id=3>\n", "line"},
        {"declaration lines only", "<?xml version=\"1.0\"?>\n<?x?>\n", ""},
        {"empty file", "", ""},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TagReader reader = openOn(c.content);
        readAll(reader);
        EXPECT_TRUE(reader.error);
        EXPECT_TRUE(reader.closed);
        EXPECT_FALSE(tagReaderOk(reader));
        EXPECT_EQ(trimRight(reader.tag), c.tagAtError);
        // A closed reader returns at once and the error stays.
        nextElement(reader);
        closeTagReader(reader);
        EXPECT_TRUE(reader.error);
    }
}

TEST(TagReader, AMissingFileIsAnError)
{
    TagReader reader;
    openTagReader(reader, "no-such-library.xml", true);
    EXPECT_TRUE(reader.error);
    EXPECT_TRUE(reader.closed);
    nextElement(reader);
    EXPECT_EQ(reader.tag, std::string(20, ' '));
}

TEST(TagReader, CloseClearsTheEndOfFileCondition)
{
    TagReader reader = openOn("<a>1</a>\n");
    readAll(reader);
    EXPECT_TRUE(reader.endOfFile);
    closeTagReader(reader);
    EXPECT_FALSE(reader.endOfFile);
    EXPECT_TRUE(reader.closed);
    EXPECT_EQ(reader.file, nullptr);
}

TEST(TagReader, AnyTextComesToAnEnd)
{
    // Whatever the text, the reader reaches the end of the file or an error.
    std::mt19937 generator(20240611);
    const std::string alphabet = "<>/=\"! ab\n\n";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 300);
    for (int trial = 0; trial < 300; ++trial) {
        std::string content;
        for (int i = length(generator); i > 0; --i) content += alphabet[pick(generator)];
        TagReader reader = openOn(content);
        readAll(reader, 100000);
        EXPECT_TRUE(reader.closed || !tagReaderOk(reader)) << content;
        closeTagReader(reader);
    }
}

}  // namespace
