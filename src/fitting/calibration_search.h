// calibration_search.h: a starting energy calibration for a measured alpha spectrum, found from
// its strongest peaks and the strongest alpha lines of the nuclides it should hold.
//
// Channel positions follow the spectrum module's convention: i counted from 0 at the lower edge
// of the first stored channel, so stored channel k spans [k, k + 1) and the calibration is
// keV = c0 + c1 i.
//
// An alpha peak is a Gaussian with a low-energy tail (incomplete charge collection, energy lost
// in the source and the dead layer): its mean lies well below the line, its maximum a little
// below it, and its high-energy side is the Gaussian's. A peak is therefore placed where the
// Gaussian of its high-energy side is centred, and a line energy is compared with that place.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

/// One alpha line of a nuclide.
struct AlphaLine {
    std::string nuclide;
    double energy = 0.0;  // keV
    double yield = 0.0;   // per decay
};

/// The alpha lines (type 'a') of `nuclide` in the library file `libraryFile`. Ends the run when
/// the file does not hold the nuclide or the nuclide has no alpha line.
std::vector<AlphaLine> libraryAlphaLines(const std::string& nuclide,
                                         const std::string& libraryFile);

/// A peak found in a spectrum's counts.
struct FoundPeak {
    double channel = 0.0;       // centre of the Gaussian of its high-energy side (position)
    double maximum = 0.0;       // where its counts are highest (position)
    double height = 0.0;        // counts per channel at the maximum, lightly smoothed
    double significance = 0.0;  // standard deviations of the counts around it
};

/// What findPeaks found: the peaks, most significant first, and the width common to them.
struct PeakSearch {
    std::vector<FoundPeak> peaks;
    double sigma = 0.0;  // channels: Gaussian width of the high-energy side of the largest peak
};

/// The peaks that stand out of `counts` by at least `minSignificance` standard deviations (a
/// second-derivative filter matched to the width of the largest peak, with Poisson variances).
PeakSearch findPeaks(const std::vector<double>& counts, double minSignificance = 5.0);

/// A peak taken as a line.
struct MatchedPeak {
    double channel = 0.0;  // position, as FoundPeak::channel
    std::string nuclide;   // the nuclide of the line
    double energy = 0.0;   // keV: the line's energy (the strongest of the lines under the peak)
    double yield = 0.0;    // the line's share of the nuclide's alpha decays
    // Lines of other nuclides within the resolution of this one (Pu-240 5168 keV under a
    // Pu-239 5157 keV peak): the peak lies between them, where their yields times the first
    // estimate of each nuclide's amount place it.
    std::vector<AlphaLine> overlapping;
    double place = 0.0;     // keV: where the peak is expected, its lines less the energy lost
    double residual = 0.0;  // keV: the found calibration at the peak less `place`
};

/// Where the gain (keV per channel) of the found calibration comes from.
enum class GainSource {
    peaks,              // the matched peaks themselves (a lever arm of lines far enough apart)
    storedCalibration,  // the file's own calibration, its offset corrected by the peaks
};

/// The calibration found and how.
struct CalibrationSearch {
    std::vector<double> calibration;  // {c0 keV, c1 keV per channel}
    std::vector<MatchedPeak> peaks;   // the peaks used, by channel
    GainSource gainSource = GainSource::peaks;
    double gainError = 0.0;  // relative standard error of the gain through the peaks
    // keV each nuclide's lines were lowered by before the peaks were compared with them (the
    // energy lost before the detector); the offset found holds it.
    std::map<std::string, double> shifts;
    // keV by which the file's own calibration places the matched peaks above their lines (the
    // lines themselves, before any energy loss): a fact of the file, whatever the start values
    // of a fit; none without one.
    std::optional<double> storedAbove;
    // True when the file's calibration was too far from every match to guide the search and
    // the peaks alone decided.
    bool storedIgnored = false;
};

struct CalibrationSearchOptions {
    std::string spectrumName;  // names the spectrum in messages
    // keV: how far below its lines each nuclide's peaks are expected, from the energy lost in
    // the source and the detector's dead layer (e.g. measured on a simulated spectrum of it); a
    // nuclide not named here is compared with its lines themselves.
    std::map<std::string, double> peakShifts;
    double minSignificance = 5.0;  // of a peak, in standard deviations
    // The gain must come from the peaks (a file calibrated without being asked), not from the
    // file's own calibration.
    bool gainFromPeaksOnly = false;
};

/// A linear calibration of the spectrum `counts` (per channel, not negative) from its peaks and
/// `lines` (the alpha lines of the nuclides it should hold). `stored` is the file's own calibration
/// (empty when none): it guides the search when it is close to a match (a stale calibration is off
/// by a few keV, its gain nearly right) and gives the gain when the matched lines are too close
/// together to give it. Every calibration returned spans 1 to 20 MeV over the channels, with an
/// offset above -500 keV; its gain comes from at least two matched peaks (or the stored one is
/// kept); and the most significant peak among the lines' energies is one of the matched. Else,
/// and when no line is given or no peak stands out, the run ends naming the spectrum and the
/// reason.
CalibrationSearch searchCalibration(const std::vector<double>& counts,
                                    const std::vector<double>& stored,
                                    const std::vector<AlphaLine>& lines,
                                    const CalibrationSearchOptions& options = {});

/// keV by which the most significant peak of `simulated`, a spectrum of one nuclide (alpha lines
/// `lines`) simulated with the sample's source and detector on channels calibrated by
/// `calibration`, lies below that nuclide's strongest lines as searchCalibration places them:
/// the energy lost in the source and the dead layer, and the tail's lean on the high-energy
/// side. For CalibrationSearchOptions::peakShift; 0 when the spectrum has no peak.
double simulatedPeakShift(const std::vector<double>& simulated,
                          const std::vector<double>& calibration,
                          const std::vector<AlphaLine>& lines);

/// One line for the fit's report: "calibration: peak at channel 650 taken as Pu-242 4902.3 keV
/// (residual +0.3 keV), peak at channel 779 taken as Pu-239 5156.6 keV with Pu-240 5168.3 keV
/// (residual -0.4 keV); keV = 3600.12 + 2.00031 i, gain (+- 0.21 %) and offset from the peaks"
/// (channels counted from 0, as the file stores them), then the energy loss the lines were
/// lowered by, which the offset holds, and where the file's own calibration places the peaks.
std::string calibrationReport(const CalibrationSearch& search);
