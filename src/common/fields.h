// fields.h: fixed-width fields and free-form lines, the two forms every console and file line
// takes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

/// A formatted line under construction. Blanks from addX are held back and written only when
/// something follows them, so a formatted line never ends in x(n) blanks.
struct FormattedLine {
    std::string text;
    int pendingBlanks = 0;
};

/// f(w.d): fixed point, `decimals` decimals, right-aligned in `width` columns; `width` asterisks
/// when the value does not fit (or is not finite).
void addF(FormattedLine& line, float value, int width, int decimals);
/// i(w): integer right-aligned in `width` columns; `width` asterisks when it does not fit.
void addI(FormattedLine& line, long long value, int width);
/// x(n): n blanks, dropped when nothing follows.
void addX(FormattedLine& line, int count);
/// Text written as it stands (a fixed-length text field keeps all its blanks, trailing ones too).
void addText(FormattedLine& line, std::string_view text);

/// The finished line without the held-back blanks.
const std::string& lineText(const FormattedLine& line);

/// Text of one fixed field, for callers that build lines piece by piece.
std::string fieldF(float value, int width, int decimals);
std::string fieldI(long long value, int width);

/// Shortest text that reads back as the same float ("0.1", "5486", "1e-05").
std::string freeNumber(float value);
std::string freeNumber(double value);
std::string freeNumber(long long value);
inline std::string freeNumber(int value) { return freeNumber(static_cast<long long>(value)); }

/// A free-form line: one leading blank, then the items one after the other. A number is set
/// off from what precedes it by one blank unless the line already ends in a blank.
struct FreeLine {
    std::string text = " ";
};
void freeAdd(FreeLine& line, std::string_view text);
void freeAdd(FreeLine& line, const char* text);
void freeAdd(FreeLine& line, const std::string& text);
void freeAdd(FreeLine& line, char text);
void freeAdd(FreeLine& line, float value);
void freeAdd(FreeLine& line, double value);
void freeAdd(FreeLine& line, int value);
void freeAdd(FreeLine& line, long long value);

template <typename... Items> std::string freeLine(const Items&... items)
{
    FreeLine line;
    (freeAdd(line, items), ...);
    return line.text;
}

/// Writes `text` and a line end to the file `out` (a result file; console lines go to a
/// LineSink, common/console.h).
void writeLine(std::string_view text, std::FILE* out);
inline void writeLine(const FormattedLine& line, std::FILE* out) { writeLine(lineText(line), out); }

/// Blank-padded or cut text of exactly `length` characters.
std::string padText(std::string_view text, std::size_t length);
/// `text` without trailing blanks.
std::string_view trimRight(std::string_view text);
