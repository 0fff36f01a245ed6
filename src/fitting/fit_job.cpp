// fit_job.cpp: a whole fit from its configuration to its result files.
#include "fitting/fit_job.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "fitting/fit_errors.h"
#include "fitting/number_text.h"
#include "library/nuclide_library.h"
#include "spectrum/spectrum.h"

namespace fs = std::filesystem;

namespace {

// Significant figures of the values in the result table.
constexpr int tableDigits = 5;

/// A TOML float: the shortest form that reads back the same, with a point or an exponent.
std::string tomlFloat(double value)
{
    // NaN and the infinities take TOML's own spellings and return here. The steps below would
    // otherwise turn "nan" into "nan.0", which TOML does not accept.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0.0 ? "inf" : "-inf";
    std::array<char, 64> buffer{};
    // With no format given, to_chars writes the shortest text that reads back as exactly the same
    // double.
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string text(buffer.data(), ec == std::errc() ? end : buffer.data());
    // A whole value such as 3.0 comes out as "3", which TOML would read as an integer, so ".0" is
    // added. Exponent forms such as "1e+20" are already TOML floats.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

/// A TOML basic string.
std::string tomlString(const std::string& text)
{
    std::string out = "\"";
    // Only the quote, the backslash and control bytes are escaped. Bytes from 0x80 up pass through
    // unchanged, so UTF-8 text stays as it is.
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x",
                          static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

/// The measured spectrum of the configuration, with the reader's warnings naming the file.
Spectrum readMeasured(const FitJob& job, std::vector<std::string>& warnings)
{
    Spectrum measured;
    try {
        // The path in the configuration is taken relative to the configuration's folder.
        measured = readSpectrumFile(pathInFolder(job.folder, job.config.measured));
    } catch (const RunError& stop) {
        // The reader's stop text passes on unprefixed as a FitError, so the caller reports it like
        // any other fit error.
        throw FitError(stop.text);
    }
    for (const std::string& w : measured.warnings)
        warnings.push_back(job.config.measured + ": " + w);
    return measured;
}

/// Bounds of deck values the deck reader refuses are refused now, not in the middle of the
/// fit; values the reader only warns about are noted.
void checkDeckBounds(const FitJob& job, const FitTexts& texts, std::vector<std::string>& warnings)
{
    const std::vector<FitParameter>& parameters = job.config.parameters;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const FitParameter& p = parameters[i];
        // Only deck fields are checked. Detector values and energy corrections never reach the
        // deck reader.
        if (!p.detectorValue.empty() || !p.energy.empty()) continue;
        // Each bound is tried with only this parameter changed and every other field left at its
        // deck value, so bounds of several parameters are not checked together.
        for (const auto& [key, value] : {std::pair{"min", p.min}, std::pair{"max", p.max}}) {
            // The place is named for messages, such as "parameter 2 (M14.2) key 'min' = " followed
            // by the value as deckNumber writes it.
            const std::string where = "parameter " + std::to_string(i + 1) + " (" + p.name +
                                      ") key '" + key + "' = " + deckNumber(value);
            FitTexts atBound;
            try {
                // Rereading the deck with the value at the bound shows whether the reader accepts
                // it. A refusal stops the job now, with the configuration's name, rather than
                // midway through the minimiser.
                atBound = readFitTexts(textsWith(texts, {p}, {value}, 1).deck);
            } catch (const FitError& e) {
                throw FitError(job.configName + ": " + where +
                               ": the deck refuses it: " + e.what());
            }
            for (const std::string& w : atBound.warnings) {
                // Only warnings that the starting deck did not already give are noted. The
                // starting deck's own warnings are reported once, elsewhere.
                if (std::find(texts.warnings.begin(), texts.warnings.end(), w) ==
                    texts.warnings.end()) {
                    warnings.push_back(where + ": " + w);
                }
            }
        }
    }
}

/// What the nuclide library's reader warns about (a sign in a dubious place) as each nuclide of
/// the fit is loaded, once each, naming the library and the nuclide. A library that stops the
/// reader is left to the steps that report it.
void checkLibrary(const FitState& state, std::vector<std::string>& warnings)
{
    for (const std::string& name : fitNuclideNames(state.config)) {
        // An empty name stands for the deck's own nuclide, which the deck texts name.
        const std::string nuclide = name.empty() ? state.texts.nuclideName : name;
        std::vector<std::string> found;
        LineReceiver receiver;
        // One nuclide's warnings are deduplicated as they arrive, so a sign repeated on many lines
        // is reported once for that nuclide.
        receiver.warning = [&](std::string_view w) {
            if (std::find(found.begin(), found.end(), w) == found.end()) found.emplace_back(w);
        };
        try {
            // A stop while loading is swallowed. Any warnings gathered before it are still
            // reported.
            loadLibrary(nuclide, state.texts.libraryPath, receiverSink(receiver));
        } catch (const RunError&) {
        }
        for (const std::string& w : found)
            warnings.push_back("nuclide library \"" + state.texts.libraryFileName + "\", " +
                               nuclide + ": " + w);
    }
}

/// The measured window, on the configuration's calibration or the file's, or on one found from
/// the peaks (the match is told and noted): with calibration = "auto", and for a file that has
/// no calibration when the configuration gives none either.
MeasuredWindow windowOf(const FitJob& job, const FitState& state, const Spectrum& measured,
                        std::vector<double>& calibration, FitReport& report)
{
    const FitConfig& c = job.config;
    // A calibration in the configuration wins over the file's own.
    calibration = c.calibration.empty() ? measured.calibration : c.calibration;
    // Fewer than two coefficients leaves no gain, so channels cannot be mapped to energies.
    const bool noneGiven = calibration.size() < 2;
    if (c.calibrationAuto || noneGiven) {
        CalibrationSearch found;
        try {
            // The search is given the file's own calibration, which may be empty, not the
            // configuration's.
            found = autoCalibration(state, measured.counts, measured.calibration);
        } catch (const FitError& e) {
            // When the configuration asked for "auto", the search's own error passes on unchanged.
            if (c.calibrationAuto) throw;
            // The search's own reason, without its "calibration from the peaks of ..." head.
            std::string why = e.what();
            // The search's message is cut after the measured name and its closing quote: a message
            // ending in "\"a.spe\": <reason>" keeps only "<reason>".
            const std::string head = c.measured + "\": ";
            if (const std::size_t at = why.find(head); at != std::string::npos)
                why = why.substr(at + head.size());
            throw FitError(
                job.configName + ": key 'measured': \"" + c.measured +
                "\" has no energy calibration and none was found from its peaks (" + why +
                "); give one with key 'calibration' = [c0, c1] (keV at a channel's lower edge)");
        }
        // The calibration found replaces the chosen one in the out-parameter. The caller writes
        // the fitted spectrum with this same calibration, so the two must agree.
        calibration = found.calibration;
        // The prefix appears only when the search ran because there was no calibration, not when
        // "auto" asked for it.
        report.notes.push_back((noneGiven && !c.calibrationAuto
                                    ? "the measured file has no energy calibration: "
                                    : "") +
                               calibrationReport(found));
        if (job.notice) job.notice("note: " + report.notes.back());
    }
    // Only at this point is the calibration final, so the window's channels are chosen on the
    // energies the fit will use.
    return measuredWindow(measured.counts, calibration, measured.liveTime, c.windowLow,
                          c.windowHigh, job.configName);
}

/// The fitted expectation on the measured channels of the window, as a spectrum file.
Spectrum fittedSpectrum(const FitReport& report, const Spectrum& measured,
                        const std::vector<double>& calibration)
{
    Spectrum fitted;
    fitted.format = "fit";
    fitted.title = "alphasim-fit: simulated spectrum at the best values";
    const std::size_t first = report.window.firstChannel;
    // The counts are expected values of the fitted simulation, not whole numbers. There is one per
    // channel of the window.
    fitted.counts = report.result.expected;
    // The window starts at channel `first` of the measured spectrum: the file's channel 0 is
    // that channel, so its calibration is the measured one moved by `first` channels.
    fitted.calibration = shiftCalibration(calibration, static_cast<double>(first));
    fitted.remarks.push_back(
        "Expected counts of the fitted simulation in the fit window (measured channels " +
        std::to_string(first) + " to " + std::to_string(first + report.result.expected.size() - 1) +
        "), scaled to the measured counts");
    // The measured times are copied so that the fitted file can be set beside the measured one
    // count for count.
    fitted.liveTime = measured.liveTime;
    fitted.realTime = measured.realTime;
    fitted.startTime = measured.startTime;
    return fitted;
}

void writeOutputs(const FitJob& job, const FitTexts& texts, const Spectrum& measured,
                  const std::vector<double>& calibration, FitReport& report)
{
    const fs::path& folder = job.output;
    // Creates any missing parent folders too. An existing folder is kept, and files in it of the
    // same names are replaced.
    fs::create_directories(folder);
    // Every file written through this lambda is listed in report.files.
    auto write = [&](const std::string& name, const std::string& text) {
        writeWholeFile(folder / name, text);
        report.files.push_back(name);
    };
    write("fit-result.txt", report.table);
    write("fit-result.toml", report.toml);
    write("best.deck", standaloneDeck(texts, report.result.bestDeck));
    // The best detector text is written under the same file name as the detector file the deck
    // reads.
    write(fs::path(texts.detectorPath).filename().string(), report.result.bestDetector);
    std::error_code ec;
    const fs::path library = texts.libraryPath;
    // The error_code form keeps a missing or unreadable library from throwing here. The library is
    // then simply not copied.
    if (!texts.libraryPath.empty() && fs::is_regular_file(library, ec)) {
        // Not listed: the deck's own library, copied so that best.deck runs where it is.
        fs::copy_file(library, folder / library.filename(), fs::copy_options::overwrite_existing);
    }
    const Spectrum fitted = fittedSpectrum(report, measured, calibration);
    // A stop in either spectrum writer becomes a FitError with the prefix "result files". The two
    // names are listed only once both files are written.
    stopsAsFitError("result files", [&] {
        writeN42(fitted, (folder / "best-spectrum.n42").string());
        writeResultsDat(fitted, (folder / "best-spectrum.dat").string());
        return 0;
    });
    report.files.push_back("best-spectrum.n42");
    report.files.push_back("best-spectrum.dat");
    // The picture is optional: with no callback, no fit.svg is written and none is listed.
    if (job.picture)
        write("fit.svg", job.picture(report.window, report.result.expected,
                                     "alphasim-fit: " + job.config.measured));
}

/// The nuclides' rows of the result table: the counts each puts in the window and, where it
/// can be had, its activity.
std::string nuclideTable(const FitConfig& c, const FitResult& r)
{
    std::ostringstream out;
    char line[512];
    std::snprintf(line, sizeof line, "%-18s %12s %12s %14s %14s  %s\n", "nuclide", "counts",
                  "sigma", "activity_Bq", "sigma_Bq", "how");
    out << line;
    for (std::size_t k = 0; k < r.nuclides.size(); ++k) {
        const NuclideResult& n = r.nuclides[k];
        // A tie takes the place of the tracer or free label. Being at 0 is added to whichever
        // label applies.
        std::string how = n.known ? "tracer: activity given" : "free";
        if (!n.tiedTo.empty())
            how = "tied: " + general(c.nuclides[k].ratio, tableDigits) + " x " + n.tiedTo;
        if (n.atZero) how += ", at 0";
        // The activity's sigma combines the statistical and Monte Carlo parts in quadrature. A
        // part that is missing counts as 0.
        const double sigma =
            std::hypot(n.activitySigmaStat.value_or(0.0), n.activitySigmaMc.value_or(0.0));
        // The temporary strings from general() live until the end of the full expression, so the
        // pointers handed to snprintf stay valid. A row longer than 511 characters is cut.
        std::snprintf(line, sizeof line, "%-18s %12s %12s %14s %14s  %s\n", n.name.c_str(),
                      general(n.counts, tableDigits).c_str(),
                      general(n.countsSigma, tableDigits).c_str(),
                      n.activity ? general(*n.activity, tableDigits).c_str() : "unknown",
                      n.activity ? general(sigma, tableDigits).c_str() : "unknown", how.c_str());
        out << line;
    }
    return out.str();
}

}  // namespace

FitReport runFitJob(const FitJob& job)
{
    // The report is filled in order: warnings and notes, the window, the result, then the two
    // texts and the file names.
    FitReport report;
    auto tell = [&](const std::string& line) {
        if (job.notice) job.notice(line);
    };
    // The measured file is read first, so an unreadable spectrum stops the job before the deck is
    // read.
    const Spectrum measured = readMeasured(job, report.warnings);
    FitState state;
    state.config = job.config;
    state.folder = job.folder;
    state.progress = job.progress;
    state.notice = job.notice;
    state.simulationLine = job.simulationLine;
    state.texts =
        readFitTexts(readWholeFile(pathInFolder(job.folder, job.config.deck), "deck"), job.folder);
    report.warnings.insert(report.warnings.end(), state.texts.warnings.begin(),
                           state.texts.warnings.end());
    checkLibrary(state, report.warnings);
    // The deck reader's notes become the report's first notes. windowOf may append the calibration
    // note to them later.
    report.notes = state.texts.notes;
    for (const FitParameter& p : job.config.parameters)
        if (p.energy.empty()) parameterPlace(state.texts, p);
    checkDeckBounds(job, state.texts, report.warnings);
    // Every warning and note found so far is told before the fit starts, which can take long.
    for (const std::string& w : report.warnings) tell("warning: " + w);
    for (const std::string& n : report.notes) tell("note: " + n);
    if (!job.config.nuclides.empty()) {
        try {
            // This check runs only for nuclides listed in the configuration. Its errors are given
            // the configuration's name.
            fitNuclideLines(state);  // every nuclide is in the library, with an alpha line
        } catch (const FitError& e) {
            throw FitError(job.configName + ": " + e.what());
        }
    }
    std::vector<double> calibration;
    state.window = windowOf(job, state, measured, calibration, report);
    report.window = state.window;
    report.result = runFit(state);
    // What the deck reader says at the best values and did not say at the start.
    for (const std::string& w : readFitTexts(report.result.bestDeck).warnings) {
        if (std::find(state.texts.warnings.begin(), state.texts.warnings.end(), w) ==
            state.texts.warnings.end()) {
            report.warnings.push_back("at the best values: " + w);
            tell("warning: at the best values: " + w);
        }
    }
    // Both texts are built before writeOutputs writes them, so they never include the list of
    // written files.
    report.table = fitResultTable(job.config, report);
    report.toml = fitResultToml(job.config, report);
    // An empty output path leaves the report complete in memory and writes no files.
    if (!job.output.empty()) writeOutputs(job, state.texts, measured, calibration, report);
    return report;
}

FitJob fitJobFromFile(const fs::path& configFile)
{
    FitJob job;
    // Messages name the configuration by its file name only.
    job.configName = configFile.filename().string();
    job.config = parseFitConfig(readWholeFile(configFile, "configuration"), job.configName);
    job.folder = configFile.parent_path();
    // Paths in the configuration are taken relative to its folder. By std::filesystem's rule, an
    // absolute output path replaces the folder.
    job.output = job.folder / job.config.output;
    return job;
}

std::string fitResultTable(const FitConfig& c, const FitReport& report)
{
    const FitResult& r = report.result;
    const MeasuredWindow& w = report.window;
    std::ostringstream out;
    char line[512];
    std::snprintf(line, sizeof line, "%-18s %12s %12s %12s %14s  %-8s  %s\n", "parameter", "best",
                  "sigma", "sigma_stat", "sigma_mc", "at bound", "what it is");
    out << line;
    for (std::size_t i = 0; i < r.parameters.size(); ++i) {
        const ParameterResult& p = r.parameters[i];
        std::snprintf(
            line, sizeof line, "%-18s %12s %12s %12s %14s  %-8s  %s%s\n",
            c.parameters[i].name.c_str(), general(p.best, tableDigits).c_str(),
            general(p.sigma, tableDigits).c_str(), general(p.sigmaStat, tableDigits).c_str(),
            p.sigmaMc ? general(*p.sigmaMc, tableDigits).c_str() : "not estimated",
            p.atBound ? "yes" : "no", c.parameters[i].meaning.c_str(),
            p.curvatureFailed ? "  (deviance not curved upwards: sigma_stat from its diagonal)"
                              : "");
        out << line;
    }
    const std::vector<std::string>& names = r.correlationNames;
    // The matrix is printed only for two or more names, and only when its row count matches the
    // names.
    if (names.size() > 1 && r.correlation.size() == names.size()) {
        std::snprintf(line, sizeof line, "%-18s", "correlation");
        out << line;
        for (const std::string& name : names) {
            std::snprintf(line, sizeof line, " %12s", name.c_str());
            out << line;
        }
        out << "\n";
        for (std::size_t i = 0; i < r.correlation.size(); ++i) {
            std::snprintf(line, sizeof line, "%-18s", names[i].c_str());
            out << line;
            for (const double v : r.correlation[i]) {
                std::snprintf(line, sizeof line, " %12s",
                              std::isfinite(v) ? fixed(v, 3).c_str() : "undetermined");
                out << line;
            }
            out << "\n";
        }
    }
    // Without listed nuclides, no nuclide rows are printed, as in the TOML result.
    if (!c.nuclides.empty()) out << nuclideTable(c, r);
    // The window is shown by the lower edge of its first channel and the upper edge of its last.
    out << "window_keV = " << fixed(w.low.front(), 2) << " " << fixed(w.high.back(), 2) << " ("
        << w.counts.size() << " channels, " << fixed(w.total, 0) << " counts)\n";
    out << "deviance = " << fixed(r.deviance, 3) << "\n";
    out << "ndf = " << r.ndf << "\n";
    out << "deviance_expected = " << fixed(r.goodness.expected, 1) << " +- "
        << fixed(r.goodness.sd, 1) << " (a correct model, with the simulation's own noise)\n";
    out << "p_value = " << general(r.goodness.pValue, tableDigits) << "\n";
    out << "evaluations = " << r.evaluations << "\n";
    out << "transports = " << r.transports << "\n";
    out << "decays = " << r.decays
        << (r.decaysNote.empty() ? std::string() : " (" + r.decaysNote + ")") << "\n";
    out << "simulated_counts = " << fixed(r.simulatedCounts, 0) << " ("
        << general(w.total > 0.0 ? r.simulatedCounts / w.total : 0.0, tableDigits)
        << " times the measured)\n";
    out << "mc_seeds = " << c.mcSeeds << "\n";
    out << "scale = " << general(r.scale, tableDigits) << "\n";
    out << "efficiency = " << general(r.efficiency, tableDigits) << "\n";
    if (r.activity) {
        // The activity's sigma is the quadrature sum of the statistical part and the Monte Carlo
        // part, with 0 for a missing Monte Carlo part.
        const double sigma = std::hypot(*r.activitySigmaStat, r.activitySigmaMc.value_or(0.0));
        out << "activity_Bq = " << general(*r.activity, tableDigits) << "\n";
        out << "activity_sigma_Bq = " << general(sigma, tableDigits) << " (stat "
            << general(*r.activitySigmaStat, tableDigits) << ", mc "
            << (r.activitySigmaMc ? general(*r.activitySigmaMc, tableDigits)
                                  : std::string("not estimated"))
            << ")\n";
    }
    if (r.recovery)
        out << "recovery = " << general(*r.recovery, tableDigits) << " +- "
            << general(r.recoverySigma.value_or(0.0), tableDigits) << "\n";
    if (r.background) {
        out << "background_per_keV = " << general(*r.background, tableDigits) << " +- "
            << general(r.backgroundSigma.value_or(0.0), tableDigits)
            << (r.backgroundAtZero ? " (at 0: the window wants no background)" : "") << "\n";
    }
    out << "stop = " << r.stopReason << "\n";
    for (std::size_t i = 0; i < r.parameters.size(); ++i) {
        // A bound is noted because a sigma at a bound does not describe a symmetric interval.
        if (r.parameters[i].atBound) {
            out << "note: " << c.parameters[i].name << " ended at a bound of ["
                << general(c.parameters[i].min, tableDigits) << ", "
                << general(c.parameters[i].max, tableDigits)
                << "]; its uncertainty is not an interval\n";
        }
    }
    if (r.correlationsUndetermined && r.correlationNames.size() > 1) {
        out << "note: the curvature of the deviance at the best values is not positive definite: "
               "it gives no covariance, and the correlations are undetermined\n";
    }
    for (const NuclideResult& n : r.nuclides) {
        // These notes are written only when nuclides are listed, even though a result may mark the
        // deck's own nuclide as at 0.
        if (n.atZero && !c.nuclides.empty()) {
            out << "note: " << n.name
                << " is at 0: the measured counts want none of it (its sigma is that of the "
                   "curvature at 0)\n";
        }
    }
    for (const std::string& warning : report.warnings) out << "warning: " << warning << "\n";
    for (const std::string& note : report.notes) out << "note: " << note << "\n";
    return out.str();
}

std::string fitResultToml(const FitConfig& c, const FitReport& report)
{
    const FitResult& r = report.result;
    std::ostringstream out;
    // The parameter names and meanings go in TOML comments, so readers of the values do not take
    // them as data.
    out << "# alphasim-fit result: the best values of the [[parameter]] tables below, in the order "
           "of the\n"
           "# configuration, with their uncertainties; correlation is in the order of "
           "correlation_names.\n";
    for (const FitParameter& p : c.parameters) out << "# " << p.name << ": " << p.meaning << "\n";
    // Every top-level key and array comes before the first [[parameter]] header. In TOML, any key
    // written after a table header belongs to that table.
    out << "deviance = " << tomlFloat(r.deviance) << "\n";
    out << "ndf = " << r.ndf << "\n";
    out << "deviance_expected = " << tomlFloat(r.goodness.expected) << "\n";
    out << "deviance_expected_sd = " << tomlFloat(r.goodness.sd) << "\n";
    out << "p_value = " << tomlFloat(r.goodness.pValue) << "\n";
    out << "evaluations = " << r.evaluations << "\n";
    out << "transports = " << r.transports << "\n";
    out << "decays = " << r.decays << "\n";
    out << "scale = " << tomlFloat(r.scale) << "\n";
    out << "efficiency = " << tomlFloat(r.efficiency) << "\n";
    if (r.activity) {
        out << "activity_Bq = " << tomlFloat(*r.activity) << "\n";
        out << "activity_sigma_Bq = "
            << tomlFloat(std::hypot(*r.activitySigmaStat, r.activitySigmaMc.value_or(0.0))) << "\n";
    }
    if (r.recovery) {
        out << "recovery = " << tomlFloat(*r.recovery) << "\n";
        // A missing sigma is written as nan, which TOML reads as a float, so the key keeps the
        // same type.
        out << "recovery_sigma = " << tomlFloat(r.recoverySigma.value_or(std::nan(""))) << "\n";
    }
    if (r.background) {
        out << "background_per_keV = " << tomlFloat(*r.background) << "\n";
        out << "background_sigma_per_keV = " << tomlFloat(r.backgroundSigma.value_or(std::nan("")))
            << "\n";
        out << "background_at_zero = " << (r.backgroundAtZero ? "true" : "false") << "\n";
    }
    out << "stop = " << tomlString(r.stopReason) << "\n";
    out << "warnings = [";
    for (std::size_t i = 0; i < report.warnings.size(); ++i)
        out << (i > 0 ? ", " : "") << tomlString(report.warnings[i]);
    out << "]\n";
    out << "correlation_names = [";
    for (std::size_t i = 0; i < r.correlationNames.size(); ++i)
        out << (i > 0 ? ", " : "") << tomlString(r.correlationNames[i]);
    out << "]\n";
    out << "correlation = [";
    for (std::size_t i = 0; i < r.correlation.size(); ++i) {
        out << (i > 0 ? ", " : "") << "[";
        for (std::size_t j = 0; j < r.correlation[i].size(); ++j)
            out << (j > 0 ? ", " : "") << tomlFloat(r.correlation[i][j]);
        out << "]";
    }
    out << "]"
        << (r.correlationsUndetermined
                ? "  # nan: undetermined (the curvature is not positive definite)"
                : "")
        << "\n";
    for (std::size_t i = 0; i < r.parameters.size(); ++i) {
        const ParameterResult& p = r.parameters[i];
        out << "\n[[parameter]]\n";
        out << "name = " << tomlString(c.parameters[i].name) << "\n";
        out << "best = " << tomlFloat(p.best) << "\n";
        out << "sigma = " << tomlFloat(p.sigma) << "\n";
        out << "sigma_stat = " << tomlFloat(p.sigmaStat) << "\n";
        // When no Monte Carlo sigma was estimated, it is written as nan with a comment saying why.
        out << "sigma_mc = " << tomlFloat(p.sigmaMc.value_or(std::nan("")))
            << (p.sigmaMc ? "" : "  # not estimated (mc_seeds = 0)") << "\n";
        out << "at_bound = " << (p.atBound ? "true" : "false") << "\n";
    }
    // Without listed nuclides, no [[nuclide]] tables are written, as in the text table.
    if (c.nuclides.empty()) return out.str();
    for (const NuclideResult& n : r.nuclides) {
        out << "\n[[nuclide]]\n";
        out << "name = " << tomlString(n.name) << "\n";
        out << "counts = " << tomlFloat(n.counts) << "\n";
        out << "counts_sigma = " << tomlFloat(n.countsSigma) << "\n";
        if (n.activity) {
            out << "activity_Bq = " << tomlFloat(*n.activity) << "\n";
            // As in the text table, the activity's two sigma parts are combined in quadrature,
            // with 0 for a missing part.
            out << "activity_sigma_Bq = "
                << tomlFloat(std::hypot(n.activitySigmaStat.value_or(0.0),
                                        n.activitySigmaMc.value_or(0.0)))
                << "\n";
        }
        out << "efficiency = " << tomlFloat(n.efficiency) << "\n";
        if (n.known) out << "tracer = true\n";
        if (!n.tiedTo.empty()) out << "ratio_to = " << tomlString(n.tiedTo) << "\n";
        out << "at_zero = " << (n.atZero ? "true" : "false") << "\n";
    }
    return out.str();
}
