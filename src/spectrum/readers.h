// readers.h: the reader of each spectrum format and the helpers they share. readSpectrumBytes
// picks the reader by content; the fuzz targets call one reader directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "spectrum/spectrum.h"

// Each reader fills the record as the file has it (calibration already converted to the
// lower-edge convention) and stops the run with a message naming the file when the content is
// not what the format promises. readSpectrumBytes then checks what every format shares
// (checkSpectrum).
Spectrum readChn(std::string_view bytes, const std::string& name);
Spectrum readCnf(std::string_view bytes, const std::string& name);
Spectrum readSpe(std::string_view bytes, const std::string& name);
Spectrum readN42(std::string_view bytes, const std::string& name);
Spectrum readPhd(std::string_view bytes, const std::string& name);
Spectrum readMca(std::string_view bytes, const std::string& name);
Spectrum readText(std::string_view bytes, const std::string& name);

/// Counts, times and calibration that any reader may have taken from a file: a count that is
/// negative or not a number, too many or no channels, a calibration that does not increase over
/// the channels end the run; an all-zero calibration is dropped with a warning; live time above
/// real time is a warning.
void checkSpectrum(Spectrum& spectrum, const std::string& name);

/// True when the lower edges of channels 0 to `channels` under calibration `c` increase strictly.
bool increasingOver(const std::vector<double>& c, std::size_t channels);

/// Ends the run: ERROR: spectrum file "name": what.
[[noreturn]] void spectrumError(const std::string& name, const std::string& what);

/// Whether a date's day and month come in the order its format fixes (ORTEC, Amptek: month
/// first), or in either (a text table, a side file: the writer's locale decides).
enum class DateOrder { monthFirst, either };

/// Sets the start time from the text a file gives; a text that cannot be read, or a date or time
/// that does not exist (2023-02-29), leaves none and says so in a warning. With DateOrder::either
/// "dd.mm.yyyy" and a first number above 12 read day first, and a date that reads as one in
/// both orders ("03/04/2024") is read month first with a warning naming both readings.
void setStartTime(Spectrum& spectrum, std::string_view text,
                  DateOrder order = DateOrder::monthFirst);

/// True when `text` begins with `prefix`.
bool startsWith(std::string_view text, std::string_view prefix);
/// `bytes` without a leading UTF-8 byte-order mark.
std::string_view withoutBom(std::string_view bytes);
/// "line N" for the line of index `index` (counted from 0), as messages name it.
std::string lineLabel(std::size_t index);
/// The lines of a text, without their line ends (LF, CRLF or CR).
std::vector<std::string_view> textLines(std::string_view text);
/// `text` without leading and trailing blanks, tabs and line ends.
std::string_view trimmed(std::string_view text);
/// The fields of `line` split at any of `separators` (empty fields dropped).
std::vector<std::string_view> splitFields(std::string_view line,
                                          std::string_view separators = " \t,");
/// A decimal number filling all of `text` (no more than 64 characters, finite or not).
bool parseNumber(std::string_view text, double& value);
/// Lower-case copy.
std::string lowerCase(std::string_view text);

/// "YYYY-MM-DDThh:mm:ss" (with ".f" when `seconds` has a fraction of at least 1 ms), or "" when
/// the fields are out of range.
std::string isoDateTime(int year, int month, int day, int hour, int minute, double seconds);
/// A month written as a word, in English, whole or in three letters ("Jun", "june"): 1 to 12;
/// 0 for any other word.
int monthNamed(std::string_view word);
/// A date and time written by a person or a program: "mm/dd/yyyy hh:mm:ss[.f] [AM|PM]",
/// "yyyy/mm/dd hh:mm:ss", "yyyy-mm-dd[T ]hh:mm:ss[.f][zone]", "Mon dd yyyy hh:mm:ss [am|pm]", as
/// ISO 8601; "" when not understood or when the date or time does not exist.
std::string parseDateTime(std::string_view text);

/// The side file's data added to `spectrum` read from `name`: the times and checks of a
/// ComTec .mcd report, the calibration of a .spa_par file. What cannot be used is a warning.
void applySideFile(Spectrum& spectrum, const SideFile& side);

/// Least-squares polynomial of degree `degree` through (x, y); empty when it is undetermined.
std::vector<double> fitPolynomial(const std::vector<double>& x, const std::vector<double>& y,
                                  int degree);
/// Shortest text that reads back as the same double.
std::string shortestNumber(double value);

/// Little-endian numbers at `offset` (the caller has checked the size).
std::uint16_t u16At(std::string_view bytes, std::size_t offset);
std::uint32_t u32At(std::string_view bytes, std::size_t offset);
std::uint64_t u64At(std::string_view bytes, std::size_t offset);
