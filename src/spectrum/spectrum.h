// spectrum.h: one measured or simulated pulse-height spectrum, read from the files that
// spectrometry labs write (ORTEC .Chn and .Spe, Canberra .CNF, N42.42 XML, IMS2.0 PHD, Amptek
// .mca, plain text) and written as N42, CSV or in the layout of results.dat.
//
// One calibration convention for every format: keV = c0 + c1*i + c2*i^2 (+ ...), where i is the
// channel position counted from 0 at the lower edge of the first stored channel, so that stored
// channel k spans [E(k), E(k+1)) and its centre is E(k + 0.5). This is the N42.42-2012
// convention. ORTEC files give the centre of channel i counted from 0, Genie CNF files the centre
// of channel i counted from 1: their readers re-expand the polynomial (a shift of -0.5 or +0.5
// channel in its argument), never the counts, and say so in `calibrationNote`.
//
// A file that cannot be read ends the run (stopRun) with one line naming the file and what is
// wrong with it: "ERROR: spectrum file "NAME": ...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Spectrum {
    std::vector<double> counts;       // per channel
    std::vector<double> calibration;  // keV = c0 + c1*i + c2*i^2 (+...), i from 0 at the channel's
                                      // lower edge; empty = none
    std::optional<double> liveTime;   // s
    std::optional<double> realTime;   // s
    std::string startTime;            // ISO 8601, empty = none
    std::string title;
    std::vector<std::string> remarks;
    std::string format;  // "chn", "spe", "cnf", "n42", "phd", "mca", "text"
    std::vector<std::string> warnings;
    std::string detectorName;     // as the file names the detector, empty = none
    std::string calibrationNote;  // how the file's own coefficients were converted, empty = none
    std::vector<std::string> sideFiles;  // names of the side files read with it
};

/// A file that belongs to a spectrum file and sits beside it, with the same name and another
/// extension: the report NAME.mcd of a FAST ComTec NAME.asc (times, total counts) and the
/// calibration NAME.spa_par of a NAME.spa. Its kind comes from the end of `name`.
struct SideFile {
    std::string name;
    std::string bytes;
};

/// Most channels a spectrum file may hold (2^20); MCAs have at most 65536.
constexpr std::size_t maxSpectrumFileChannels = std::size_t{1} << 20;
/// Largest file read (64 MiB): 2^20 channels in the most verbose text layout stay well below it.
constexpr std::uintmax_t maxSpectrumFileBytes = std::uintmax_t{64} << 20;

/// Most bytes read from a side file (1 MiB); the real ones hold a few kilobytes.
constexpr std::uintmax_t maxSideFileBytes = std::uintmax_t{1} << 20;

/// Reads the file at `path`, detecting its format from the content, with its side files when
/// they sit in the same folder (NAME.mcd beside NAME.asc, NAME.spa_par beside NAME.spa).
Spectrum readSpectrumFile(const std::string& path);
/// Reads a spectrum held in memory; `nameForMessages` names it in messages. `sideFiles` are
/// the side files that belong to it, handed over by the caller (a page without a file system).
Spectrum readSpectrumBytes(std::string_view bytes, const std::string& nameForMessages,
                           const std::vector<SideFile>& sideFiles = {});
/// The format the content looks like ("chn", "spe", ...), or "" when none fits.
std::string detectSpectrumFormat(std::string_view bytes);

/// The calibration polynomial keV = c0 + c1*i + c2*i^2 (+...) at channel position `i`.
double calibrationKeV(const std::vector<double>& coefficients, double i);
/// Its slope, keV per channel, at channel position `i`: c1 + 2*c2*i (+...).
double calibrationSlope(const std::vector<double>& coefficients, double i);
/// The energy (keV) of position `channel` (0 = lower edge of the first stored channel); without a
/// calibration, the position itself.
double channelLowerEdgeKeV(const Spectrum& spectrum, double channel);
/// Sum of the counts.
double totalCounts(const Spectrum& spectrum);
/// The coefficients of Q(x) = P(x + shift): the same calibration for a channel origin moved by
/// `shift` channels (-0.5 turns an ORTEC centre calibration into a lower-edge one).
std::vector<double> shiftCalibration(const std::vector<double>& coefficients, double shift);

/// The N42.42-2012 document of `spectrum` (element order of the 2012 schema, the calibration as
/// three lower-edge coefficients, the convention stated in a remark).
std::string n42Text(const Spectrum& spectrum);
/// Writes n42Text to `path`; a file that cannot be written ends the run naming it.
void writeN42(const Spectrum& spectrum, const std::string& path);
/// CSV: a comment header, then "lower edge (keV),counts" per channel (channel index without a
/// calibration).
std::string csvText(const Spectrum& spectrum);
void writeCsv(const Spectrum& spectrum, const std::string& path);
/// The layout of alphasim's results.dat: lower edge and centre (MeV, f9.4) and the count.
std::string resultsDatText(const Spectrum& spectrum);
void writeResultsDat(const Spectrum& spectrum, const std::string& path);
/// What the spectrum holds, one "key: value" line each: format, channels, counts, times,
/// calibration (with its convention, source and energy range), title, detector, side files,
/// remarks and warnings (the text of alphasim-spectrum info).
std::string spectrumInfoText(const Spectrum& spectrum);
/// Writes N42, CSV or results.dat layout by the extension of `path` (.n42/.xml, .csv, .dat);
/// another extension ends the run.
void writeSpectrumByExtension(const Spectrum& spectrum, const std::string& path);
