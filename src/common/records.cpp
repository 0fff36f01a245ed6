// records.cpp: the free-form record reader.
#include "common/records.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

namespace {

// '\r' counts as a blank, so a carriage return inside a line is skipped like a space.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// The comma or slash that ends a token is left in the line for nextItem to read as its own item.
bool endsToken(char c) { return isBlank(c) || c == ',' || c == '/'; }

/// The scanning state of one record: the current line and the position in it.
struct Scanner {
    // lineNumber is advanced in the reader itself, so the count carries across records and each
    // record starts on a new line.
    RecordReader& reader;
    std::string line;
    std::size_t pos = 0;

    // Returns false when the reader has no stream or the input is exhausted; otherwise it drops
    // one trailing '\r' and rewinds pos to the start of the new line.
    bool nextLine()
    {
        if (!reader.in || !std::getline(*reader.in, line)) return false;
        ++reader.lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = 0;
        return true;
    }
};

// null leaves its field unchanged but still uses it up, slash ends the record early, and endOfFile
// means the input ran out before the record was complete.
enum class ItemKind { value, null, slash, endOfFile };

struct Item {
    ItemKind kind = ItemKind::value;
    std::string text;
    bool quoted = false;
    // Set from an "n*" prefix and 1 otherwise.
    int repeat = 1;
    int line = 0;
    std::size_t column = 0;  // of an unquoted token, and its length
    std::size_t length = 0;
};

/// Reads a quoted string starting at the opening quote; a doubled quote stands for itself and a
/// string may continue over line ends. Returns false at the end of the input.
bool readQuoted(Scanner& s, std::string& out)
{
    // Only the quote character that opened the string closes it, so "it's" keeps its apostrophe as
    // text.
    const char quote = s.line[s.pos++];
    for (;;) {
        while (s.pos < s.line.size()) {
            char c = s.line[s.pos++];
            if (c == quote) {
                // 'it''s' reads as it's.
                if (s.pos < s.line.size() && s.line[s.pos] == quote) {
                    out += quote;
                    ++s.pos;
                    continue;
                }
                return true;
            }
            out += c;
        }
        // The line end itself is not kept, so the text carries straight on with the next line's
        // characters.
        if (!s.nextLine()) return false;
    }
}

/// The next item of the record. `afterValue` is true when a value was just read, so that one
/// comma after it is its separator rather than an empty value.
Item nextItem(Scanner& s, bool& afterValue)
{
    Item item;
    for (;;) {
        while (s.pos < s.line.size() && isBlank(s.line[s.pos])) ++s.pos;
        if (s.pos >= s.line.size()) {
            if (!s.nextLine()) {
                item.kind = ItemKind::endOfFile;
                return item;
            }
            continue;
        }
        char c = s.line[s.pos];
        // With "1,,2" the first comma separates 1 and the second gives a null item; a comma that
        // opens a record gives a null for the first field.
        if (c == ',') {
            ++s.pos;
            if (afterValue) {
                afterValue = false;
                continue;
            }
            item.kind = ItemKind::null;
            item.line = s.reader.lineNumber;
            return item;
        }
        if (c == '/') {
            ++s.pos;
            item.kind = ItemKind::slash;
            return item;
        }
        break;
    }
    item.line = s.reader.lineNumber;
    if (s.line[s.pos] == '\'' || s.line[s.pos] == '"') {
        item.quoted = true;
        item.column = s.pos;
        // Input that ends inside a quote turns the item into endOfFile, which readFields reports
        // for the current field.
        if (!readQuoted(s, item.text)) item.kind = ItemKind::endOfFile;
        // The place of a quoted text is known when it ends on the line it began on.
        if (s.reader.lineNumber == item.line) item.length = s.pos - item.column;
        afterValue = true;
        return item;
    }
    std::size_t start = s.pos;
    item.column = start;
    // Scanning stops at a quote that follows '*', so 2*'x' splits into the token "2*" and a quoted
    // string read further down.
    while (s.pos < s.line.size() && !endsToken(s.line[s.pos])) {
        if ((s.line[s.pos] == '\'' || s.line[s.pos] == '"') && s.pos > start &&
            s.line[s.pos - 1] == '*')
            break;
        ++s.pos;
    }
    item.text = s.line.substr(start, s.pos - start);
    item.length = item.text.size();
    // A repeat factor: digits followed by '*'.
    auto star = item.text.find('*');
    // star > 0 means "*5" is plain text, not a repeat.
    if (star != std::string::npos && star > 0) {
        int count = 0;
        bool digits = true;
        // Only digits count, so "+2*5" or "a*b" stays one plain token.
        for (std::size_t i = 0; i < star; ++i)
            digits = digits && item.text[i] >= '0' && item.text[i] <= '9';
        // A count of 0 or one that overflows int leaves the whole token as plain text.
        if (digits && parseIntegerToken(std::string_view(item.text).substr(0, star), count) &&
            count > 0) {
            item.repeat = count;
            std::string rest = item.text.substr(star + 1);
            // 2*'x' repeats the quoted x. With a blank, as in "3* 'x'", the next character is the
            // blank, so three nulls come first and 'x' follows as its own value.
            if (rest.empty() && s.pos < s.line.size() &&
                (s.line[s.pos] == '\'' || s.line[s.pos] == '"')) {
                rest.clear();
                item.quoted = true;
                if (!readQuoted(s, rest)) {
                    item.kind = ItemKind::endOfFile;
                    return item;
                }
            } else if (rest.empty()) {
                // "3*" alone gives three nulls, leaving three fields unchanged.
                item.kind = ItemKind::null;
            }
            item.text = rest;
        }
    }
    afterValue = true;
    return item;
}

// field.target must point at an object of the type its kind implies: float, int, std::string or
// char. Numeric kinds reject quoted text; a text field is cut or blank-padded to field.length; an
// answer takes the first character, or a blank when the text is empty. On a failed parse the
// target keeps its value.
bool assign(const Field& field, const Item& item)
{
    switch (field.kind) {
    case FieldKind::real:
        if (item.quoted) return false;
        return parseRealToken(item.text, *static_cast<float*>(field.target));
    case FieldKind::integer:
        if (item.quoted) return false;
        return parseIntegerToken(item.text, *static_cast<int*>(field.target));
    case FieldKind::text: {
        auto& target = *static_cast<std::string*>(field.target);
        target = item.text.substr(0, field.length);
        target.resize(field.length, ' ');
        return true;
    }
    case FieldKind::answer:
        *static_cast<char*>(field.target) = item.text.empty() ? ' ' : item.text[0];
        return true;
    }
    return false;
}

}  // namespace

bool parseIntegerToken(std::string_view token, int& value)
{
    // from_chars does not accept '+', so one leading '+' is stripped first; a bare "+" then fails
    // as empty.
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) return false;
    int parsed = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), parsed);
    // Trailing characters and values outside int range both fail, leaving value untouched.
    if (ec != std::errc() || end != token.data() + token.size()) return false;
    value = parsed;
    return true;
}

// Builds a copy for from_chars with any '+' sign dropped and the exponent letter written as 'e':
// "1.5D+02" becomes "1.5e+02", which reads 150. ".5" and "5." are accepted and "." is not.
bool parseRealToken(std::string_view token, float& value)
{
    // Accepted: [sign] digits [. digits] [exponent], with at least one digit in the mantissa;
    // the exponent letter may be e, E, d or D.
    std::string text;
    std::size_t i = 0;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        if (token[i] == '-') text += '-';
        ++i;
    }
    std::size_t mantissaDigits = 0;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9')
        text += token[i++], ++mantissaDigits;
    if (i < token.size() && token[i] == '.') {
        text += token[i++];
        while (i < token.size() && token[i] >= '0' && token[i] <= '9')
            text += token[i++], ++mantissaDigits;
    }
    if (mantissaDigits == 0) return false;
    if (i < token.size()) {
        char e = token[i];
        // Any character after the mantissa other than an exponent letter fails, so "1.5x" is
        // rejected.
        if (e != 'e' && e != 'E' && e != 'd' && e != 'D') return false;
        text += 'e';
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) text += token[i++];
        std::size_t exponentDigits = 0;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9')
            text += token[i++], ++exponentDigits;
        if (exponentDigits == 0 || i != token.size()) return false;
    }
    float parsed = 0.0f;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (end != text.data() + text.size()) return false;
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is not a number a run could use.
        bool tiny = text.find("e-") != std::string::npos;
        // Only a negative exponent marks underflow: "1e-60" reads as 0 and "-1e-60" as -0, while
        // "1e60" fails.
        if (!tiny) return false;
        parsed = text.front() == '-' ? -0.0f : 0.0f;
    } else if (ec != std::errc() || !std::isfinite(parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

namespace {

ReadResult readFields(RecordReader& reader, std::span<const Field> fields)
{
    ReadResult result;
    Scanner s{reader, {}, 0};
    // Empty input reports endOfFile against the first field, or against no field when there are
    // none.
    if (!s.nextLine()) {
        result.status = ReadStatus::endOfFile;
        if (!fields.empty()) result.field = fields.front().name;
        return result;
    }
    // Starts false, so a leading comma is a null for the first field rather than a separator.
    bool afterValue = false;
    std::size_t index = 0;
    while (index < fields.size()) {
        Item item = nextItem(s, afterValue);
        if (item.kind == ItemKind::endOfFile) {
            result.status = ReadStatus::endOfFile;
            result.field = fields[index].name;
            return result;
        }
        // A slash leaves every remaining field unchanged, and the result keeps its default values.
        if (item.kind == ItemKind::slash) break;
        // A repeat larger than the fields left is cut off: 5*1 with two fields left sets both and
        // drops the other three.
        for (int r = 0; r < item.repeat && index < fields.size(); ++r, ++index) {
            // Each field taken appends its source position to the last trace entry; single marks a
            // plain token whose column and length belong to this field alone.
            if (reader.trace != nullptr && !reader.trace->empty()) {
                const bool single =
                    item.kind == ItemKind::value && item.repeat == 1 && !item.quoted;
                reader.trace->back().fields.push_back(
                    {item.line, item.column, item.length, single, fields[index].kind});
            }
            if (item.kind == ItemKind::null) continue;
            if (!assign(fields[index], item)) {
                result.status = ReadStatus::badValue;
                result.field = fields[index].name;
                // A quoted token is shown in single quotes whichever quote character it used.
                result.token = item.quoted ? "'" + item.text + "'" : item.text;
                result.line = item.line;
                return result;
            }
        }
    }
    return result;
}

}  // namespace

ReadResult readRecord(RecordReader& reader, std::span<const Field> fields)
{
    const ReadResult result = readFields(reader, fields);
    // Runs after errors too, so the last trace entry records the last input line the record
    // touched.
    if (reader.trace != nullptr && !reader.trace->empty())
        reader.trace->back().lastLine = reader.lineNumber;
    return result;
}
