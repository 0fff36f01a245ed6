// spectrum.cpp: reading a spectrum file of any format, the checks every format shares, the
// calibration convention and the helpers the readers share.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/stop.h"
#include "spectrum/readers.h"

namespace {

/// The first `limit` bytes of `bytes`, for looking at the start of a file.
std::string_view head(std::string_view bytes, std::size_t limit)
{
    // When `bytes` is shorter than `limit`, the whole view comes back; nothing is copied, so the
    // result points into the caller's bytes.
    return bytes.substr(0, std::min(bytes.size(), limit));
}

/// True when `bytes` holds a 0x00012000 (acquisition) and a 0x00012005 (data) entry in the
/// block directory of a Canberra CAM file.
bool looksLikeCnf(std::string_view bytes)
{
    bool acquisition = false, data = false;
    // Entries sit 0x30 bytes apart from offset 0x70, at most 64 of them: entry k starts at 0x70 +
    // 0x30·k. The `entry + 4 <= bytes.size()` bound keeps each four-byte id read inside the input,
    // so a short file just ends the scan.
    for (std::size_t entry = 0x70; entry + 4 <= bytes.size() && entry < 0x70 + 0x30 * 64;
         entry += 0x30) {
        const std::uint32_t id = u32At(bytes, entry);
        // A zero id ends the directory; entries after it are not looked at.
        if (id == 0) break;
        acquisition = acquisition || id == 0x00012000;
        data = data || id == 0x00012005;
    }
    // Both ids must appear, in any order; one alone is not enough.
    return acquisition && data;
}

/// `bytes` without a UTF-8 byte-order mark and leading blank lines.
std::string_view textStart(std::string_view bytes)
{
    bytes = withoutBom(bytes);
    // Blank lines and indentation before the first character are skipped, so a text file with
    // leading empty lines is still recognised by its first word.
    const std::size_t first = bytes.find_first_not_of(" \t\r\n");
    return first == std::string_view::npos ? std::string_view{} : bytes.substr(first);
}

/// The rest of `in`, reading at most `limit` + 1 bytes: a larger file (or an endless device)
/// is refused without being held in memory. False when the read fails.
bool readAtMost(std::ifstream& in, std::uintmax_t limit, std::string& bytes)
{
    std::array<char, 65536> buffer{};
    // The read goes in 64 KiB chunks and stops once more than `limit` bytes are held. The caller
    // then sees a size above `limit` and refuses the file, without reading an endless stream to
    // its end.
    while (in && bytes.size() <= limit) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end of the file sets eofbit and failbit but not badbit, so a normal end returns
    // true; only a hard read error returns false.
    return !in.bad();
}

/// The side files of the spectrum file at `path` that exist: NAME.mcd (or .MCD) beside
/// NAME.asc, NAME.spa_par beside NAME.spa. They are looked for in the folder of `path` only, by
/// its own name: no file name written inside a file is ever followed.
std::vector<SideFile> sideFilesBeside(const std::string& path, std::vector<std::string>& warnings)
{
    const std::filesystem::path file(path);
    // The extension is compared in lower case, so "NAME.ASC" also finds "NAME.mcd". For
    // "dir/NAME.asc" the candidates are "dir/NAME.mcd" then "dir/NAME.MCD"; for "NAME.spa" they
    // are "NAME.spa_par" then "NAME.spa_PAR".
    const std::string extension = lowerCase(file.extension().string());
    std::vector<std::filesystem::path> candidates;
    if (extension == ".asc") {
        for (const char* report : {".mcd", ".MCD"})
            candidates.push_back(std::filesystem::path(file).replace_extension(report));
    } else if (extension == ".spa") {
        for (const char* suffix : {"_par", "_PAR"}) candidates.push_back(file.string() + suffix);
    }
    std::vector<SideFile> sides;
    for (const auto& candidate : candidates) {
        // With an error code, `is_regular_file` does not throw; a missing or unreadable path reads
        // as not a regular file and is skipped.
        std::error_code error;
        // Only a regular file: a pipe or a device of that name could block the read.
        if (!std::filesystem::is_regular_file(candidate, error)) continue;
        SideFile side{candidate.string(), {}};
        std::ifstream in(candidate, std::ios::binary);
        // A failed open or read and an oversized file each become a warning, not an error: the
        // spectrum is still read without the side file.
        if (!in || !readAtMost(in, maxSideFileBytes, side.bytes)) {
            warnings.push_back("the side file \"" + side.name + "\" cannot be read: not used");
        } else if (side.bytes.size() > maxSideFileBytes) {
            warnings.push_back("the side file \"" + side.name + "\" is larger than " +
                               std::to_string(maxSideFileBytes) + " bytes: not used");
        } else {
            sides.push_back(std::move(side));
        }
        break;  // one report per spectrum (on a case-blind disk both names are the same file)
    }
    return sides;
}

}  // namespace

bool startsWith(std::string_view text, std::string_view prefix)
{
    // `substr` clamps to the text's length, so a prefix longer than the text compares a shorter
    // piece and gives false instead of reading past the end.
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view withoutBom(std::string_view bytes)
{
    // The UTF-8 byte-order mark is three bytes; only one is removed.
    if (startsWith(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return bytes;
}

void spectrumError(const std::string& name, const std::string& what)
{
    stopRun("ERROR: spectrum file \"" + name + "\": " + what);
}

std::string detectSpectrumFormat(std::string_view bytes)
{
    // The order of tests matters: the binary forms (two leading 0xFF bytes, then the CAM block
    // directory) are tried on the raw bytes before any text test. The text tests look only at the
    // start left after the BOM and blank lines.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFF)
        return "chn";
    if (looksLikeCnf(bytes)) return "cnf";
    const std::string_view text = textStart(bytes);
    if (startsWith(text, "BEGIN")) return "phd";
    // Any text starting with "<<" is taken as mca. This test must come before the "<" test below,
    // or an Amptek file would be read as XML.
    if (startsWith(text, "<<PMCA SPECTRUM>>") || startsWith(text, "<<")) return "mca";
    if (startsWith(text, "<")) {
        // Only the first 4096 bytes are searched for the N42 root element names; a document naming
        // them later is reported as non-N42 XML.
        const std::string_view start = head(text, 4096);
        if (start.find("RadInstrumentData") != std::string_view::npos ||
            start.find("N42InstrumentData") != std::string_view::npos)
            return "n42";
        return "xml";
    }
    // ORTEC writes $SPEC_ID: first; other writers may put vendor lines before the blocks.
    const std::string_view start = head(text, 2048);
    // A "$" line further down counts only when both "$DATA:" and "$MEAS_TIM:" start lines within
    // the first 2048 bytes. The leading "\n" means they must begin a line; a block on the very
    // first line is covered by the "$" test.
    if (startsWith(text, "$") || (start.find("\n$DATA:") != std::string_view::npos &&
                                  start.find("\n$MEAS_TIM:") != std::string_view::npos))
        return "spe";
    // A text table: printable characters at the start (a NUL or other control byte is binary).
    for (char c : head(text, 512)) {
        const auto u = static_cast<unsigned char>(c);
        // Any control byte other than tab, CR or LF in the first 512 bytes makes the content
        // unknown (""), and the caller stops with the not-a-known-format message.
        if (u < 0x20 && c != '\t' && c != '\r' && c != '\n') return "";
    }
    // A file of only blanks and line ends is empty after `textStart`, so it is unknown too, not an
    // empty table.
    return text.empty() ? "" : "text";
}

Spectrum readSpectrumBytes(std::string_view bytes, const std::string& nameForMessages,
                           const std::vector<SideFile>& sideFiles)
{
    if (bytes.empty()) spectrumError(nameForMessages, "the file is empty");
    // The same size limit as `readSpectrumFile` applies here, so it also holds for bytes that were
    // not read from a path.
    if (bytes.size() > maxSpectrumFileBytes)
        spectrumError(nameForMessages, "the file holds " + std::to_string(bytes.size()) +
                                           " bytes; spectrum files above " +
                                           std::to_string(maxSpectrumFileBytes) +
                                           " bytes (64 MiB) are not read");
    const std::string format = detectSpectrumFormat(bytes);
    // `spectrumError` does not return, so on the "xml" and unknown branches the default-made
    // `spectrum` is never passed on.
    Spectrum spectrum;
    if (format == "chn") {
        spectrum = readChn(bytes, nameForMessages);
    } else if (format == "cnf") {
        spectrum = readCnf(bytes, nameForMessages);
    } else if (format == "phd") {
        spectrum = readPhd(bytes, nameForMessages);
    } else if (format == "mca") {
        spectrum = readMca(bytes, nameForMessages);
    } else if (format == "spe") {
        spectrum = readSpe(bytes, nameForMessages);
    } else if (format == "n42") {
        spectrum = readN42(bytes, nameForMessages);
    } else if (format == "xml") {
        spectrumError(nameForMessages, "an XML document that is not N42 (no RadInstrumentData or "
                                       "N42InstrumentData element near its start)");
    } else if (format == "text") {
        spectrum = readText(bytes, nameForMessages);
    } else {
        spectrumError(nameForMessages,
                      "not a spectrum file of a known format (ORTEC .Chn or .Spe, Canberra "
                      ".CNF, N42 XML, IMS2.0 PHD, Amptek .mca, or a text table)");
    }
    // Side files are applied before `checkSpectrum`, so a calibration or times taken from them go
    // through the same checks as the file's own.
    for (const SideFile& side : sideFiles) applySideFile(spectrum, side);
    checkSpectrum(spectrum, nameForMessages);
    return spectrum;
}

Spectrum readSpectrumFile(const std::string& path)
{
    std::error_code error;
    // With an error code, a failed test reads as "not a folder" and the open below reports the
    // problem instead.
    if (std::filesystem::is_directory(path, error)) spectrumError(path, "is a folder, not a file");
    std::ifstream in(path, std::ios::binary);
    // `errno` is read right after the failed open, before any other call can change it.
    if (!in) spectrumError(path, std::string("cannot open it: ") + std::strerror(errno));
    std::string bytes;
    if (!readAtMost(in, maxSpectrumFileBytes, bytes)) spectrumError(path, "cannot read it");
    if (bytes.size() > maxSpectrumFileBytes)
        spectrumError(path, "the file is larger than " + std::to_string(maxSpectrumFileBytes) +
                                " bytes (64 MiB); spectrum files that large are not read");
    std::vector<std::string> sideWarnings;
    // Side files are found and read before the spectrum is parsed, because `readSpectrumBytes`
    // applies them before its checks.
    const std::vector<SideFile> sides = sideFilesBeside(path, sideWarnings);
    Spectrum spectrum = readSpectrumBytes(bytes, path, sides);
    // The warnings about finding side files are appended last, after those of the reader and of
    // `checkSpectrum`.
    spectrum.warnings.insert(spectrum.warnings.end(), sideWarnings.begin(), sideWarnings.end());
    return spectrum;
}

void checkSpectrum(Spectrum& spectrum, const std::string& name)
{
    const std::size_t channels = spectrum.counts.size();
    if (channels == 0) spectrumError(name, "the spectrum has no channels");
    if (channels > maxSpectrumFileChannels)
        spectrumError(name, std::to_string(channels) + " channels; at most " +
                                std::to_string(maxSpectrumFileChannels) + " (2^20) are read");
    // Counts are checked in channel order, and the run ends at the first bad one, naming its
    // channel.
    for (std::size_t k = 0; k < channels; ++k) {
        const double c = spectrum.counts[k];
        if (!std::isfinite(c))
            spectrumError(name,
                          "channel " + std::to_string(k) + " holds a count that is not a number");
        if (c < 0.0)
            spectrumError(name, "channel " + std::to_string(k) + " holds a negative count (" +
                                    shortestNumber(c) + ")");
    }
    for (auto [time, what] :
         {std::pair{&spectrum.liveTime, "live time"}, std::pair{&spectrum.realTime, "real time"}}) {
        // Written as `!(finite && >= 0)` so that NaN, which fails every comparison, also ends the
        // run. A time that is absent is not checked.
        if (time->has_value() && !(std::isfinite(**time) && **time >= 0.0))
            spectrumError(name, std::string("the ") + what + " (" + shortestNumber(**time) +
                                    " s) is negative or not a number");
    }
    // A relative tolerance of 1e-9 keeps rounding from warning: with a real time of 100 s, a live
    // time of 100.00000001 s passes, while 100.001 s warns.
    if (spectrum.liveTime && spectrum.realTime &&
        *spectrum.liveTime > *spectrum.realTime * (1.0 + 1e-9))
        spectrum.warnings.push_back("the live time (" + shortestNumber(*spectrum.liveTime) +
                                    " s) exceeds the real time (" +
                                    shortestNumber(*spectrum.realTime) + " s): are they swapped?");

    auto& c = spectrum.calibration;
    for (double value : c)
        if (!std::isfinite(value))
            spectrumError(name, "the energy calibration holds a value that is not a number");
    while (c.size() > 3 && c.back() == 0.0) c.pop_back();
    // Checked after the trim, so {0, 0, 0, 0} and {0, 0} both count as all zeros. Clearing the
    // calibration falls back to channel numbers as energies.
    if (!c.empty() && std::all_of(c.begin(), c.end(), [](double v) { return v == 0.0; })) {
        spectrum.warnings.push_back(
            "the energy calibration is all zeros: the file has no usable calibration, "
            "energies are channel numbers");
        c.clear();
        spectrum.calibrationNote.clear();
    }
    if (!c.empty()) {
        // A single coefficient, say {5}, becomes {5, 0}. Every edge is then 5 keV, so the loop
        // below ends the run with a message naming channels 0 and 1.
        if (c.size() < 2) c.push_back(0.0);
        double previous = channelLowerEdgeKeV(spectrum, 0.0);
        // Edges 0 to `channels` are compared, one more than there are channels, so the upper edge
        // of the last channel must also rise. For 1024 channels that is 1025 edges. A NaN edge
        // fails `edge > previous` too.
        for (std::size_t k = 1; k <= channels; ++k) {
            const double edge = channelLowerEdgeKeV(spectrum, static_cast<double>(k));
            if (!(edge > previous))
                spectrumError(
                    name, "the energy calibration does not increase over the channels: channel " +
                              std::to_string(k - 1) + " starts at " + shortestNumber(previous) +
                              " keV and channel " + std::to_string(k) + " at " +
                              shortestNumber(edge) + " keV");
            previous = edge;
        }
    }
}

bool increasingOver(const std::vector<double>& c, std::size_t channels)
{
    // No trimming or padding is done here. An empty `c` gives 0 at every edge and false for one
    // channel or more; with `channels` 0, the loop does not run and the result is true.
    double previous = calibrationKeV(c, 0.0);
    for (std::size_t k = 1; k <= channels; ++k) {
        const double edge = calibrationKeV(c, static_cast<double>(k));
        if (!(edge > previous)) return false;
        previous = edge;
    }
    return true;
}

double calibrationKeV(const std::vector<double>& coefficients, double i)
{
    double energy = 0.0;  // Horner's rule
    // The highest coefficient comes first: {1, 2, 3} at i = 2 gives ((3·2) + 2)·2 + 1 = 17, that
    // is 1 + 2·2 + 3·4. An empty vector gives 0.
    for (auto c = coefficients.rbegin(); c != coefficients.rend(); ++c) energy = energy * i + *c;
    return energy;
}

double calibrationSlope(const std::vector<double>& coefficients, double i)
{
    double slope = 0.0;  // Horner's rule on k c_k, k from the highest down to 1
    // This is the derivative c1 + 2·c2·i + …. For {1, 2, 3} at i = 2: the k = 3 step gives 2·3 =
    // 6, and the k = 2 step gives 6·2 + 1·2 = 14, which equals 2 + 6·2. Fewer than two
    // coefficients give 0.
    for (std::size_t k = coefficients.size(); k > 1; --k)
        slope = slope * i + static_cast<double>(k - 1) * coefficients[k - 1];
    return slope;
}

double channelLowerEdgeKeV(const Spectrum& spectrum, double channel)
{
    // Without a calibration, channel k starts at energy k, the same fallback used for an all-zero
    // calibration.
    if (spectrum.calibration.empty()) return channel;
    return calibrationKeV(spectrum.calibration, channel);
}

double totalCounts(const Spectrum& spectrum)
{
    double sum = 0.0;
    for (double c : spectrum.counts) sum += c;
    return sum;
}

// Returns q with q(x) = a(x + shift). For a = {1, 2, 3} and shift 1 the result is {6, 8, 3}, since
// 1 + 2(x+1) + 3(x+1)² = 6 + 8x + 3x².
std::vector<double> shiftCalibration(const std::vector<double>& a, double shift)
{
    // Q(x) = sum_j a_j (x + s)^j = sum_k x^k sum_{j>=k} a_j C(j, k) s^(j-k).
    std::vector<double> q(a.size(), 0.0);
    for (std::size_t j = 0; j < a.size(); ++j) {
        double binomial = 1.0;  // C(j, k), built up from k = j downwards
        double power = 1.0;     // s^(j-k)
        for (std::size_t k = j + 1; k-- > 0;) {
            q[k] += a[j] * binomial * power;
            // This steps C(j, k) down to C(j, k−1) = C(j, k)·k/(j−k+1). For j = 2 it goes 1, 2, 1.
            binomial = binomial * static_cast<double>(k) / static_cast<double>(j - k + 1);
            power *= shift;
        }
    }
    return q;
}

std::string lineLabel(std::size_t index) { return "line " + std::to_string(index + 1); }

std::vector<std::string_view> textLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        // A CR directly followed by LF is one line end. So "a\r\nb" gives "a" and "b", while
        // "a\n\nb" gives "a", "", "b". A final line end adds no empty last line, and an empty text
        // gives no lines.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // A text of only blanks gives an empty view rather than a substring from npos.
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> splitFields(std::string_view line, std::string_view separators)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // The `<=` lets the last field, which ends at the end of the line, be taken. Runs of
    // separators give no empty fields: "1,,2" gives "1" and "2".
    while (start <= line.size()) {
        std::size_t end = line.find_first_of(separators, start);
        if (end == std::string_view::npos) end = line.size();
        if (end > start) fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

bool parseNumber(std::string_view text, double& value)
{
    if (text.empty() || text.size() > 64) return false;
    // `from_chars` does not accept a leading '+', so one is removed first; a lone "+" is then
    // empty and fails.
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "1.5x" and " 1" fail. `from_chars` also reads "inf" and
    // "nan", so callers test finiteness where it matters.
    return ec == std::errc() && end == text.data() + text.size();
}

std::string lowerCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string shortestNumber(double value)
{
    std::array<char, 32> buffer{};
    // Without a format argument, `to_chars` writes the shortest form that reads back to the same
    // double, and 32 bytes hold any such form. "?" is only a guard for a failed conversion.
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc()) return "?";
    return std::string(buffer.data(), end);
}

std::string isoDateTime(int year, int month, int day, int hour, int minute, double seconds)
{
    static constexpr std::array<int, 12> monthDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Leap years follow the Gregorian rule: 2024 and 2000 are leap years, 1900 and 2023 are not,
    // so 2023-02-29 gives "".
    const bool leapYear = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > monthDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leapYear ? 1 : 0) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || !(seconds >= 0.0 && seconds < 61.0))
        return "";
    // Seconds are rounded to whole milliseconds: 3.25 s gives 3250 ms and ".250", while 3.0004 s
    // gives 3000 ms and no fraction.
    const long long millis = std::llround(seconds * 1000.0);
    char text[48];
    if (millis % 1000 == 0) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02lld", year, month, day, hour,
                      minute, millis / 1000);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02lld.%03lld", year, month, day,
                      hour, minute, millis / 1000, millis % 1000);
        std::string out = text;
        while (out.back() == '0') out.pop_back();
        return out;
    }
    return text;
}

namespace {

/// A whole number of 1 to 4 digits filling `text`.
bool smallNumber(std::string_view text, int& value)
{
    // At most four characters, enough for a year; a field of five or more digits fails the layout.
    if (text.empty() || text.size() > 4) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

/// "hh:mm[:ss[.f]]" and an optional "AM"/"PM" word.
bool parseTime(std::string_view time, std::string_view meridian, int& hour, int& minute,
               double& seconds)
{
    auto parts = splitFields(time, ":");
    if (parts.size() < 2 || parts.size() > 3) return false;
    if (!smallNumber(parts[0], hour) || !smallNumber(parts[1], minute)) return false;
    seconds = 0.0;
    // `parseNumber` would accept "-5" and "+5"; the sign check turns away negative seconds.
    if (parts.size() == 3 && (!parseNumber(parts[2], seconds) || parts[2].front() == '-'))
        return false;
    const std::string m = lowerCase(meridian);
    // With AM or PM the hour must be 1 to 12: 12 PM stays 12, 1 PM becomes 13, 12 AM becomes 0.
    // Any other word after the time fails.
    if (m == "pm" || m == "p.m.") {
        if (hour < 1 || hour > 12) return false;
        if (hour != 12) hour += 12;
    } else if (m == "am" || m == "a.m.") {
        if (hour < 1 || hour > 12) return false;
        if (hour == 12) hour = 0;
    } else if (!m.empty()) {
        return false;
    }
    return true;
}

/// The fields of a date and time as a file writes them, not yet checked against the calendar.
struct DateTimeFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double seconds = 0.0;
    std::string zone;  // as written after an ISO 8601 time, empty = none
};

/// Reads the layouts parseDateTime names into `f`; false when the text is none of them.
bool readDateTimeFields(std::string_view text, DateTimeFields& f)
{
    std::string body(trimmed(text));
    // A zone written after ISO 8601 times is kept as it stands.
    if (body.size() > 10 && (body.find('T') != std::string::npos || body.find('-') == 4)) {
        if (body.back() == 'Z') {
            f.zone.push_back('Z');
            body.pop_back();
        } else if (body.size() > 16) {
            const std::size_t sign = body.find_last_of("+-");
            // The sign must lie past index 10, beyond the date's own dashes, and must be followed
            // by a ':'. So "2024-03-01T10:00:00+02:00" gives the zone "+02:00", and the body ends
            // at the seconds.
            if (sign != std::string::npos && sign > 10 &&
                body.find(':', sign) != std::string::npos) {
                f.zone = body.substr(sign);
                body.resize(sign);
            }
        }
    }
    // Turning 'T' into a blank lets "2024-03-01T10:00:00" split into a date field and a time field
    // like the other layouts.
    for (char& c : body)
        if (c == 'T') c = ' ';
    auto parts = splitFields(body, " \t");
    // A month word first selects the printed layout. The year must have exactly four digits, and a
    // fifth field may only be AM or PM.
    if (!parts.empty() && (f.month = monthNamed(parts[0])) > 0) {
        // "Jun 05 2023 09:20:31 am", as multichannel analysers print it.
        if (parts.size() < 4 || parts.size() > 5 || !smallNumber(parts[1], f.day) ||
            parts[2].size() != 4 || !smallNumber(parts[2], f.year))
            return false;
        return parseTime(parts[3], parts.size() == 5 ? parts[4] : std::string_view{}, f.hour,
                         f.minute, f.seconds);
    }
    if (parts.size() < 2 || parts.size() > 3) return false;
    const std::string_view date = parts[0];
    // The date splits at '-' when it has one, otherwise at '/'. It must have exactly three pieces.
    auto pieces = splitFields(date, date.find('-') != std::string_view::npos ? "-" : "/");
    if (pieces.size() != 3) return false;
    bool ok = false;
    if (pieces[0].size() == 4) {  // year first: yyyy/mm/dd, yyyy-mm-dd
        ok = smallNumber(pieces[0], f.year) && smallNumber(pieces[1], f.month) &&
             smallNumber(pieces[2], f.day);
    } else {  // month first, as ORTEC and Amptek write it
        ok = smallNumber(pieces[0], f.month) && smallNumber(pieces[1], f.day) &&
             smallNumber(pieces[2], f.year);
        // A two-digit year below 70 is read in the 2000s and from 70 up in the 1900s: 69 gives
        // 2069, 70 gives 1970.
        if (ok && pieces[2].size() == 2) f.year += f.year < 70 ? 2000 : 1900;
    }
    return ok && parseTime(parts[1], parts.size() == 3 ? parts[2] : std::string_view{}, f.hour,
                           f.minute, f.seconds);
}

/// The ISO 8601 text of `f`, or "" when that date or time does not exist.
std::string isoText(const DateTimeFields& f)
{
    const std::string iso = isoDateTime(f.year, f.month, f.day, f.hour, f.minute, f.seconds);
    // The zone is appended only to a valid date and time, so an impossible date still gives "".
    return iso.empty() ? iso : iso + f.zone;
}

}  // namespace

int monthNamed(std::string_view word)
{
    static constexpr std::array<std::string_view, 12> months{
        "january", "february", "march",     "april",   "may",      "june",
        "july",    "august",   "september", "october", "november", "december"};
    const std::string w = lowerCase(word);
    for (std::size_t m = 0; m < months.size(); ++m)
        if (w == months[m] || w == months[m].substr(0, 3)) return static_cast<int>(m) + 1;
    return 0;
}

std::string parseDateTime(std::string_view text)
{
    DateTimeFields f;
    return readDateTimeFields(text, f) ? isoText(f) : "";
}

void setStartTime(Spectrum& spectrum, std::string_view text)
{
    text = trimmed(text);
    // Empty text leaves any start time already set and adds no warning.
    if (text.empty()) return;
    DateTimeFields f;
    const bool readable = readDateTimeFields(text, f);
    // Otherwise the start time is replaced, and it is cleared when the text cannot be used.
    spectrum.startTime = readable ? isoText(f) : "";
    if (spectrum.startTime.empty()) {
        // At most 40 characters of the text are quoted, with "..." when it was cut.
        const std::string shown(text.substr(0, 40));
        spectrum.warnings.push_back(
            "the start time \"" + shown + (text.size() > 40 ? "..." : "") + "\" " +
            (readable ? "is not a date and time that exists" : "cannot be read") +
            "; no start time");
    }
}

std::vector<double> fitPolynomial(const std::vector<double>& x, const std::vector<double>& y,
                                  int degree)
{
    const std::size_t n = static_cast<std::size_t>(degree) + 1;
    // There must be at least degree + 1 points; for degree 1, two points are the minimum.
    if (degree < 0 || x.size() != y.size() || x.size() < n) return {};
    // Normal equations on x scaled to about 1, solved by Gaussian elimination with pivoting.
    double scale = 0.0;
    // The x values are divided by their largest magnitude so the powers in the normal equations
    // stay near 1. Unscaled, x = 4000 at degree 2 would put 4000⁴ ≈ 2.6e14 into the matrix.
    for (double v : x) scale = std::max(scale, std::fabs(v));
    if (scale == 0.0) scale = 1.0;
    std::vector<std::vector<double>> m(n, std::vector<double>(n + 1, 0.0));
    for (std::size_t i = 0; i < x.size(); ++i) {
        std::vector<double> p(2 * n, 1.0);
        for (std::size_t k = 1; k < 2 * n; ++k) p[k] = p[k - 1] * x[i] / scale;
        for (std::size_t r = 0; r < n; ++r) {
            // Row r of the system holds the sums of t^(r+c) over the points, where t = x/scale,
            // and its last column holds the sum of t^r·y.
            for (std::size_t c = 0; c < n; ++c) m[r][c] += p[r + c];
            m[r][n] += p[r] * y[i];
        }
    }
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < n; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
        // A pivot below 1e-12 per point means the fit is undetermined. For x = {5, 5} at degree 1,
        // the second row becomes all zeros, so the result is empty.
        if (std::fabs(m[pivot][col]) < 1e-12 * static_cast<double>(x.size())) return {};
        std::swap(m[col], m[pivot]);
        // Every other row, not only those below, is cleared, so the matrix ends diagonal and each
        // coefficient is read directly from its own row.
        for (std::size_t r = 0; r < n; ++r) {
            if (r == col) continue;
            const double f = m[r][col] / m[col][col];
            for (std::size_t c = col; c <= n; ++c) m[r][c] -= f * m[col][c];
        }
    }
    std::vector<double> coefficients(n);
    double power = 1.0;
    for (std::size_t k = 0; k < n; ++k) {
        // A fit in t = x/scale has b_k·t^k = (b_k/scale^k)·x^k. With a scale of 1000, a slope of 2
        // in t becomes 0.002 per unit of x.
        coefficients[k] = m[k][n] / m[k][k] / power;
        power *= scale;
    }
    return coefficients;
}

std::uint16_t u16At(std::string_view b, std::size_t o)
{
    // The first byte is the lowest: bytes 0x01, 0x02 give 0x0201. Bounds are not checked here.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[o]) |
                                      static_cast<unsigned char>(b[o + 1]) << 8);
}

std::uint32_t u32At(std::string_view b, std::size_t o)
{
    // Built from two 16-bit reads, the lower half first; the 64-bit read is built the same way
    // from two 32-bit reads.
    return static_cast<std::uint32_t>(u16At(b, o)) | static_cast<std::uint32_t>(u16At(b, o + 2))
                                                         << 16;
}

std::uint64_t u64At(std::string_view b, std::size_t o)
{
    return static_cast<std::uint64_t>(u32At(b, o)) | static_cast<std::uint64_t>(u32At(b, o + 4))
                                                         << 32;
}
