// fit_config.h: what a fit is asked to do, as read from its TOML configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fitting/dates.h"

/// A configuration, a deck or a measured spectrum that cannot be fitted: the text names the
/// key, record or file.
struct FitError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// One fitted value: a field of a deck record (by record label and field number, a layer's
/// density/thickness/fluctuation record with `layer`), a detector-file value by its name, or a
/// correction of the measured file's energies.
struct FitParameter {
    std::string name;           // as printed: "M14.2", "M21[2].1", "detDeadLayer", "offset"
    std::string meaning;        // what it is, with its unit: "source thickness (um)"
    std::string record;         // deck record label ("M14"); empty for a detector value
    int field = 0;              // from 1
    int layer = 0;              // M21 only: the layer, from 1
    std::string detectorValue;  // detector-file value name; empty for a deck field
    std::string energy;  // "offset" (keV added to the file's energies) or "gain" (their factor
                         // about the window's middle)
    double min = 0.0;
    double max = 0.0;
    std::optional<double> start;
};

enum class FitScale { free, activity };
enum class FitBackground { none, flat };

/// One nuclide of the sample: transported with the deck (its M4 replaced by `name`), its
/// amplitude free, or tied to another nuclide's by the ratio of their activities.
struct FitNuclide {
    std::string name;
    std::optional<double> activity;  // Bq: a tracer's known activity in the sample
    std::string ratioTo;             // empty: free
    double ratio = 0.0;              // activity(name) = ratio x activity(ratioTo)
    // A tracer's certificate: the standard uncertainty of its activity (Bq) and its date.
    std::optional<double> activitySigma;
    std::optional<DateTime> referenceDate;
    std::string recoveryFrom;  // a tracer of another element whose recovery it takes
};

struct FitConfig {
    std::string deck;  // paths relative to the configuration's folder
    std::string measured;
    double windowLow = 0.0;  // keV
    double windowHigh = 0.0;
    std::optional<int> decays;  // per evaluation, replaces the deck's M28; none: "auto"
    std::uint32_t seed = 1;
    int threads = 0;  // 0: every core
    FitScale scale = FitScale::free;
    std::vector<FitParameter> parameters;
    std::vector<FitNuclide> nuclides;                // none: the deck's own nuclide
    FitBackground background = FitBackground::none;  // the flat part
    // background = "measured" (or ["measured", "flat"]): the spectrum of `backgroundFile`
    // (relative to the configuration's folder), scaled by the live-time ratio.
    bool backgroundMeasured = false;
    std::string backgroundFile;
    bool calibrationAuto = false;  // calibration = "auto": found from the peaks
    // Beyond the portable keys:
    int maxDecays = 10000000;           // the most decays "auto" chooses
    int mcSeeds = 3;                    // refits with other seeds for the Monte Carlo part
    int maxEvaluations = 300;           // cap of the minimiser
    std::string output = "fit-output";  // folder of the result files
    std::vector<double>
        calibration;           // keV = c0 + c1 i + c2 i^2, i from 0 at a channel's lower edge
    double depositBin = 0.1;   // keV, the histogram the response acts on
    bool rangeTables = false;  // energy loss from range tables, as --range-tables
    // What a lab reports (lab_config.cpp).
    std::string sample;                        // names the sample in the report
    std::optional<DateTime> referenceDate;     // the activities are given at this date
    std::optional<DateTime> countStart;        // when the measured file does not say
    double coverageFactor = 2.0;               // k of the expanded uncertainties
    double alpha = 0.05, beta = 0.05;          // ISO 11929's probabilities
    std::optional<double> efficiencyRelSigma;  // of the absolute efficiency (the geometry)
};

/// Reads and checks a configuration (TOML text); `source` names it in messages.
FitConfig parseFitConfig(const std::string& text, const std::string& source);
/// Whether a parameter changes the transport (a deck value or a detector value beyond the
/// response), rather than only what is done with its deposits.
bool changesTransport(const FitParameter& parameter);
/// The detector-file values a fit may change, and whether a value acts only on the response.
bool isDetectorValue(const std::string& name);
bool isResponseValue(const std::string& name);

/// The values a detector-file value may take without the detector file's checks correcting
/// or refusing it, and how a message says so ("a tail length must be at least 1e-08 keV").
struct DetectorValueRange {
    double lowest = 0.0;
    bool lowestIncluded = true;
    double highest = 0.0;  // infinity: none
    const char* rule = "";
};
DetectorValueRange detectorValueRange(const std::string& name);
