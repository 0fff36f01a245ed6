// records.h: the free-form record reader shared by the input deck, the detector file,
// stopping.dat and photoelAttData.dat.
//
// Each record starts on a new line; values are separated by blanks, commas or line ends; a record
// that needs more values continues on the next lines and the rest of the last line read is
// dropped. An empty value (two adjacent commas) or a slash that ends the record early leaves the
// remaining fields unchanged. `count*value` repeats a value, `count*` repeats empty values.
// Texts are one token or a quoted string ('...' or "..."), cut or blank-padded to their length;
// an answer is the first character of its token.
#pragma once

#include <cstddef>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"

enum class FieldKind { real, integer, text, answer };

/// One value of a record and where it goes.
struct Field {
    FieldKind kind;
    void* target;
    std::size_t length;     // text fields: the declared length
    std::string_view name;  // for messages
};

inline Field realField(float& target, std::string_view name)
{
    return {FieldKind::real, &target, 0, name};
}
inline Field integerField(int& target, std::string_view name)
{
    return {FieldKind::integer, &target, 0, name};
}
inline Field textField(std::string& target, std::size_t length, std::string_view name)
{
    return {FieldKind::text, &target, length, name};
}
inline Field answerField(char& target, std::string_view name)
{
    return {FieldKind::answer, &target, 0, name};
}

/// Where the value of one field stood in the text: its line (from 1), first column and length.
/// `single` is false for a value the text does not hold as one plain token of its own (a
/// repeat, an empty value, a quoted text): such a value cannot be replaced in place.
struct FieldPlace {
    int line = 0;
    std::size_t column = 0;
    std::size_t length = 0;
    bool single = false;
    FieldKind kind = FieldKind::real;
};

/// The places of the fields of one record read, under the record's name, and the last line its
/// read took (the record's text runs from the line after the previous record's last one).
struct RecordPlace {
    std::string record;
    std::vector<FieldPlace> fields;
    int lastLine = 0;
};

/// A text source read record by record. `lineNumber` is the number of the last line read.
/// With `trace` set, readRecordOrStop adds the places of every record it reads, so that a
/// program can change one value of the text and read it again. The lines the reader writes about
/// what it read (corrections, ignored values, assumptions) go to `console` as warnings; with
/// `warnings` set they are also kept there, for a program that shows them elsewhere.
struct RecordReader {
    std::istream* in = nullptr;
    int lineNumber = 0;
    std::vector<RecordPlace>* trace = nullptr;
    std::vector<std::string>* warnings = nullptr;
    LineSink console;  // readMainDeck sets the deck's and the detector file's to the run's
};

enum class ReadStatus { ok, endOfFile, badValue };

/// Outcome of one record read. For badValue: the field, the offending token and its line.
struct ReadResult {
    ReadStatus status = ReadStatus::ok;
    std::string_view field;
    std::string token;
    int line = 0;
};

/// Reads one record into `fields`, in order. Never throws; a bad value or the end of the input
/// leaves the fields read so far assigned and reports where it stopped.
ReadResult readRecord(RecordReader& reader, std::span<const Field> fields);

/// Number parsing as the reader does it (exposed for tests and for callers that read text).
bool parseRealToken(std::string_view token, float& value);
bool parseIntegerToken(std::string_view token, int& value);
