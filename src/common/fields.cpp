// fields.cpp: fixed-width fields and free-form lines.
#include "common/fields.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

std::string asterisks(int width)
{
    // A negative width gives an empty field.
    return std::string(static_cast<std::size_t>(width > 0 ? width : 0), '*');
}

std::string rightAlign(std::string_view digits, int width)
{
    // A value too wide for its field is replaced: "12345" in width 4 becomes "****". Past this
    // check width >= digits.size(), so the unsigned subtraction cannot wrap.
    if (static_cast<int>(digits.size()) > width) return asterisks(width);
    std::string out(static_cast<std::size_t>(width) - digits.size(), ' ');
    out += digits;
    return out;
}

void flushBlanks(FormattedLine& line)
{
    // Held-back blanks are written only now, just before the piece that follows them.
    line.text.append(static_cast<std::size_t>(line.pendingBlanks), ' ');
    line.pendingBlanks = 0;
}

}  // namespace

std::string fieldF(float value, int width, int decimals)
{
    // NaN and infinities fill the field with asterisks.
    if (!std::isfinite(value)) return asterisks(width);
    char buffer[128];
    // The float is printed from its exact binary value, rounded to `decimals` places.
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // A failed to_chars, where the fixed text does not fit the buffer, also gives asterisks. For
    // example, 5486.0f at width 8 with 1 decimal is "  5486.0".
    if (ec != std::errc()) return asterisks(width);
    return rightAlign(std::string_view(buffer, static_cast<std::size_t>(end - buffer)), width);
}

std::string fieldI(long long value, int width)
{
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // For example, 123 at width 5 is "  123" and 123456 at width 5 is "*****".
    if (ec != std::errc()) return asterisks(width);
    return rightAlign(std::string_view(buffer, static_cast<std::size_t>(end - buffer)), width);
}

void addF(FormattedLine& line, float value, int width, int decimals)
{
    flushBlanks(line);
    line.text += fieldF(value, width, decimals);
}

void addI(FormattedLine& line, long long value, int width)
{
    flushBlanks(line);
    line.text += fieldI(value, width);
}

// Counts add up across calls, and a negative count adds nothing.
void addX(FormattedLine& line, int count) { line.pendingBlanks += count > 0 ? count : 0; }

void addText(FormattedLine& line, std::string_view text)
{
    flushBlanks(line);
    line.text += text;
}

// Pending blanks are never in `text`, so blanks added last are dropped.
const std::string& lineText(const FormattedLine& line) { return line.text; }

std::string freeNumber(float value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    // to_chars without a format gives the shortest text that reads back as the same value.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, static_cast<std::size_t>(end - buffer));
}

std::string freeNumber(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, static_cast<std::size_t>(end - buffer));
}

std::string freeNumber(long long value)
{
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, static_cast<std::size_t>(end - buffer));
}

namespace {
void addNumberText(FreeLine& line, const std::string& number)
{
    // A number gets a blank before it unless the line already ends in one. The initial " " means
    // freeLine(1, 2) is " 1 2", and freeLine("E=", 5486.0f) is " E= 5486". Text items add no
    // blank.
    if (line.text.back() != ' ') line.text += ' ';
    line.text += number;
}
}  // namespace

void freeAdd(FreeLine& line, std::string_view text) { line.text += text; }
void freeAdd(FreeLine& line, const char* text) { line.text += text; }
void freeAdd(FreeLine& line, const std::string& text) { line.text += text; }
void freeAdd(FreeLine& line, char text) { line.text += text; }
void freeAdd(FreeLine& line, float value) { addNumberText(line, freeNumber(value)); }
void freeAdd(FreeLine& line, double value) { addNumberText(line, freeNumber(value)); }
void freeAdd(FreeLine& line, int value)
{
    addNumberText(line, freeNumber(static_cast<long long>(value)));
}
void freeAdd(FreeLine& line, long long value) { addNumberText(line, freeNumber(value)); }

void writeLine(std::string_view text, std::FILE* out)
{
    // The file is not flushed here.
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
}

std::string padText(std::string_view text, std::size_t length)
{
    // Longer text is cut and shorter text is padded: ("ab", 4) gives "ab  ".
    std::string out(text.substr(0, length));
    out.resize(length, ' ');
    return out;
}

std::string_view trimRight(std::string_view text)
{
    // Only spaces are trimmed, and all-blank text gives an empty view.
    auto end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}
