// fit_run.cpp: a fit as alphasim-fit runs it from its configuration file, with its files.
#include "fitting/fit_run.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/data_files.h"
#include "common/stop.h"
#include "spectrum/spectrum.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so the text reaches the parser byte for byte with no
// newline translation. A file that cannot be opened becomes a FitError naming `what` and the path.
std::string readText(const fs::path& path, const std::string& what)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FitError("cannot open " + what + " \"" + path.string() + "\"");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream truncates the file. If opening fails, the stream stays failed through the write and
// the flush, so the same FitError also covers a file that could not be created.
void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) throw FitError("cannot write \"" + path.string() + "\"");
}

// Rounds to `decimals` places. For example, fixed(1234.567, 2) gives "1234.57" and fixed(1234.567,
// 0) gives "1235".
std::string fixed(double value, int decimals)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// NaN or infinity prints as "undetermined" rather than "nan". Other values keep five significant
// digits, so 0.000123456 gives "0.00012346" and 1234567 gives "1.2346e+06".
std::string general(double value)
{
    if (!std::isfinite(value)) return "undetermined";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.5g", value);
    return buffer;
}

}  // namespace

// Row i uses c.parameters[i] for the name and bounds of r.parameters[i], so both lists must be in
// the same order. The window line reads w.low.front() and w.high.back(), so it needs at least one
// channel.
std::string fitResultTable(const FitConfig& c, const MeasuredWindow& w, const FitResult& r)
{
    std::ostringstream out;
    char line[256];
    std::snprintf(line, sizeof line, "%-18s %12s %12s %12s %12s  %s\n", "parameter", "best", "sigma", "sigma_stat",
                  "sigma_mc", "at bound");
    out << line;
    for (std::size_t i = 0; i < r.parameters.size(); ++i) {
        const ParameterResult& p = r.parameters[i];
        std::snprintf(line, sizeof line, "%-18s %12s %12s %12s %12s  %s%s\n", c.parameters[i].name.c_str(),
                      general(p.best).c_str(), general(p.sigma).c_str(), general(p.sigmaStat).c_str(),
                      general(p.sigmaMc).c_str(), p.atBound ? "yes" : "no",
                      p.curvatureFailed ? "  (deviance not curved upwards: sigma_stat from its diagonal)" : "");
        out << line;
    }
    out << "window_keV = " << fixed(w.low.front(), 2) << " " << fixed(w.high.back(), 2) << " (" << w.counts.size()
        << " channels, " << fixed(w.total, 0) << " counts)\n";
    out << "deviance = " << fixed(r.deviance, 3) << "\n";
    out << "ndf = " << r.ndf << "\n";
    // With ndf at zero or below, the ratio prints as "undefined" instead of dividing. For example,
    // deviance 52.3 with ndf 50 prints 1.0460.
    out << "deviance_per_ndf = " << (r.ndf > 0 ? fixed(r.deviance / r.ndf, 4) : std::string("undefined")) << "\n";
    out << "evaluations = " << r.evaluations << "\n";
    out << "transports = " << r.transports << "\n";
    out << "mc_seeds = " << c.mcSeeds << "\n";
    out << "scale = " << general(r.scale) << "\n";
    out << "efficiency = " << general(r.efficiency) << "\n";
    // Both sigma optionals are dereferenced whenever an activity is present. The total adds them
    // in quadrature: stat 3 and mc 4 give 5.
    if (r.activity) {
        const double sigma = std::hypot(*r.activitySigmaStat, *r.activitySigmaMc);
        out << "activity_Bq = " << general(*r.activity) << "\n";
        out << "activity_sigma_Bq = " << general(sigma) << " (stat " << general(*r.activitySigmaStat) << ", mc "
            << general(*r.activitySigmaMc) << ")\n";
    }
    out << "stop = " << r.stopReason << "\n";
    // The bound notes follow the "stop" line, one for each parameter whose result is flagged
    // atBound.
    for (std::size_t i = 0; i < r.parameters.size(); ++i) {
        if (r.parameters[i].atBound) {
            out << "note: " << c.parameters[i].name << " ended at a bound of [" << general(c.parameters[i].min) << ", "
                << general(c.parameters[i].max) << "]; its uncertainty is not an interval\n";
        }
    }
    return out.str();
}

// Steps run in this order: parse the configuration, move the process's working folder to the
// configuration's folder, read the measured spectrum, settle the calibration, create the output
// folder, call beforeFit, then read the deck and fit. Files are written last. The change of
// working folder outlasts the call.
FitRun runFitFromFile(const std::string& configPath, std::FILE* progress,
                      const std::function<void(const fs::path&)>& beforeFit)
{
    // The path is made absolute before the working folder changes, so a relative configPath is
    // resolved against the caller's folder.
    const fs::path configFile = fs::absolute(configPath);
    FitRun run;
    run.config = parseFitConfig(readText(configFile, "configuration"), configFile.filename().string());
    const FitConfig& config = run.config;
    // The deck names its files relative to where it is run; the fit runs it from the
    // configuration's folder.
    fs::current_path(configFile.parent_path());

    Spectrum measured;
    try {
        // The spectrum reader's RunError is turned into a FitError, so callers need to catch only
        // one error type.
        measured = readSpectrumFile(config.measured);
    } catch (const RunError& stop) {
        throw FitError(stop.text);
    }
    // A calibration in the configuration overrides the one in the measured file. Either way, at
    // least two coefficients are required.
    std::vector<double> calibration = config.calibration.empty() ? measured.calibration : config.calibration;
    if (calibration.size() < 2) {
        throw FitError(configFile.filename().string() + ": key 'measured': \"" + config.measured +
                       "\" has no energy calibration; give one with key 'calibration' = [c0, c1] (keV at a channel's lower edge)");
    }
    run.calibration = calibration;

    // Since the working folder has already moved, a relative output path lands under the
    // configuration's folder. The folder exists before beforeFit sees it.
    const fs::path folder = config.output;
    fs::create_directories(folder);
    run.folder = folder;
    if (beforeFit) beforeFit(folder);

    FitState state;
    state.config = config;
    state.progress = progress;
    std::string deck = readText(config.deck, "deck");
    state.texts = traceTexts(deck);
    std::string libraryAsWritten;  // M3 as the deck writes it, when the fit had to change it
    // Like the physics data files, the nuclide library may come from the installed data folder
    // when the deck's folder has none.
    if (!fs::exists(state.texts.libraryFileName)) {
        // Tries the installed data folder, then the source data folder, skipping empty names. The
        // first folder holding the library is used.
        for (const std::string& dataFolder : {installedDataFolder(), sourceDataFolder()}) {
            const fs::path shipped = fs::path(dataFolder) / state.texts.libraryFileName;
            if (dataFolder.empty() || !fs::exists(shipped)) continue;
            const RecordPlace* m3 = nullptr;
            // The loop does not stop at the first match, so the last M3 record in the deck is the
            // one edited.
            for (const RecordPlace& r : state.texts.deckPlaces)
                if (r.record == "M3") m3 = &r;
            if (m3 == nullptr || m3->fields.empty() || !m3->fields[0].single ||
                shipped.string().find('\'') != std::string::npos) {
                // Without a usable M3 field, or with a quote inside the path that would break the
                // quoting, the deck is left unchanged.
                break;
            }
            // Quoted: a path's slashes would otherwise end the record.
            const FieldPlace& place = m3->fields[0];
            libraryAsWritten = state.texts.libraryFileName;
            // The deck is traced again after the edit, so the file names and record places
            // describe the rewritten deck.
            deck = replaceValue(deck, place, "'" + shipped.string() + "'");
            state.texts = traceTexts(deck);
            if (progress != nullptr) {
                std::fprintf(progress, "alphasim-fit: using the nuclide library %s\n", shipped.string().c_str());
            }
            break;
        }
    }
    state.window = measuredWindow(measured.counts, calibration, measured.liveTime, config.windowLow, config.windowHigh,
                                  configFile.filename().string());
    run.result = runFit(state);
    run.window = state.window;
    const FitResult& result = run.result;
    // The table is kept in the run and written first, before the deck, detector and spectrum
    // files.
    run.table = fitResultTable(config, state.window, result);

    writeText(folder / "fit-result.txt", run.table);
    std::string bestDeck = result.bestDeck;
    if (!libraryAsWritten.empty()) {
        // The best deck names the library as the original did; a copy of it goes beside it.
        for (const RecordPlace& r : state.texts.deckPlaces)
            if (r.record == "M3") bestDeck = replaceValue(bestDeck, r.fields[0], libraryAsWritten);
    }
    writeText(folder / "best.deck", bestDeck);
    // Only the detector file's name is kept, so the file lands in the output folder beside
    // best.deck, whatever folder the deck named.
    run.detectorFileName = fs::path(state.texts.detectorFileName).filename().string();
    writeText(folder / run.detectorFileName, result.bestDetector);
    // When the library was redirected, the copy takes the name the deck originally wrote, so
    // best.deck finds it beside itself. Existing copies are overwritten on reruns.
    if (!state.texts.libraryFileName.empty() && fs::exists(state.texts.libraryFileName)) {
        fs::copy_file(state.texts.libraryFileName,
                      folder / (libraryAsWritten.empty() ? fs::path(state.texts.libraryFileName).filename()
                                                         : fs::path(libraryAsWritten)),
                      fs::copy_options::overwrite_existing);
    }

    // The fitted expectation on the measured channels of the window, as a spectrum file.
    Spectrum fitted;
    fitted.format = "fit";
    fitted.title = "alphasim-fit: simulated spectrum at the best values";
    const std::size_t first = state.window.firstChannel;
    fitted.counts = result.expected;
    // The window starts at channel `first` of the measured spectrum: the file's channel 0 is
    // that channel, so its calibration is the measured one moved by `first` channels.
    fitted.calibration = shiftCalibration(calibration, static_cast<double>(first));
    // With first = 100 and 50 expected values, the remark reads "channels 100 to 149".
    fitted.remarks.push_back("Expected counts of the fitted simulation in the fit window (measured channels " +
                             std::to_string(first) + " to " + std::to_string(first + result.expected.size() - 1) +
                             "), scaled to the measured counts");
    // Live and real times are copied only when the measured file carried them.
    if (measured.liveTime) fitted.liveTime = measured.liveTime;
    if (measured.realTime) fitted.realTime = measured.realTime;
    // A writer's RunError is again turned into a FitError.
    try {
        writeN42(fitted, (folder / "best-spectrum.n42").string());
        writeResultsDat(fitted, (folder / "best-spectrum.dat").string());
    } catch (const RunError& stop) {
        throw FitError(stop.text);
    }
    // The run returns the configuration, calibration, output folder, window, result, table and
    // detector file name.
    return run;
}
