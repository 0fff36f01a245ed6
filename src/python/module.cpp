// module.cpp: the compiled part of the Python package alphasim (alphasim._alphasim): runs, spectrum
// files and fits through the core libraries, numbers as numpy arrays. The package's Python part
// (src/python/alphasim) makes its records of what these return. The GIL is released while a run
// or a fit works; callbacks and Ctrl-C take it back for a moment between chunks and evaluations.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/data_files.h"
#include "common/run_state.h"
#include "common/stop.h"
#include "output/output.h"
#include "run/driver.h"
#include "spectrum/spectrum.h"

#ifdef ALPHASIM_PYTHON_FIT
#include "fitting/fit_job.h"

#include "fit_plot.h"
#endif

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

/// The end of a run or fit forced from Python: Ctrl-C, or an exception a callback raised. The
/// Python error stays set in the calling thread's state and is raised once the work has unwound.
struct PythonRaised {};

/// The Python side of a run or fit: its callbacks, called with the GIL taken back for a moment.
struct PythonSide {
    py::object onLine;      // None: not asked for
    py::object onProgress;  // None: not asked for
    bool raised = false;    // a Python error is set: no more calls, the work is ending

    /// With the GIL: `call` (unless a callback already raised), then the signal handlers, so that
    /// Ctrl-C is seen even without callbacks. A Python exception ends the work (PythonRaised).
    template <typename Call> void call(Call&& body)
    {
        if (raised) throw PythonRaised{};
        py::gil_scoped_acquire gil;
        try {
            body();
        } catch (py::error_already_set& e) {
            e.restore();
            raised = true;
        }
        if (!raised && PyErr_CheckSignals() != 0) raised = true;
        if (raised) throw PythonRaised{};
    }
};

/// Text of the program as a Python str. Deck values and the titles of spectrum files are not
/// always UTF-8: a byte that is not becomes U+FFFD rather than an error.
py::str text(std::string_view bytes)
{
    PyObject* decoded =
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

py::list texts(const std::vector<std::string>& lines)
{
    py::list list;
    for (const std::string& line : lines) list.append(text(line));
    return list;
}

py::array_t<double> doubles(const std::vector<double>& values)
{
    return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

py::object optionalNumber(const std::optional<double>& value)
{
    return value ? py::object(py::float_(*value)) : py::object(py::none());
}

/// A spectrum record as a dict of the package's Spectrum fields.
py::dict spectrumDict(const Spectrum& s)
{
    py::dict d;
    d["counts"] = doubles(s.counts);
    d["calibration"] = s.calibration;
    d["live_time_s"] = optionalNumber(s.liveTime);
    d["real_time_s"] = optionalNumber(s.realTime);
    d["start"] = s.startTime.empty() ? py::object(py::none()) : py::object(text(s.startTime));
    d["title"] = text(s.title);
    d["remarks"] = texts(s.remarks);
    d["warnings"] = texts(s.warnings);
    d["format"] = text(s.format);
    d["detector"] = text(s.detectorName);
    d["calibration_note"] = text(s.calibrationNote);
    d["side_files"] = texts(s.sideFiles);
    d["notes"] = texts(s.notes);
    d["first_channel"] = s.firstChannel;
    return d;
}

/// The spectrum record of a dict of the package's Spectrum fields (as spectrumDict makes them).
Spectrum spectrumFrom(const py::dict& d)
{
    Spectrum s;
    s.counts = d["counts"].cast<std::vector<double>>();
    s.calibration = d["calibration"].cast<std::vector<double>>();
    s.liveTime = d["live_time_s"].cast<std::optional<double>>();
    s.realTime = d["real_time_s"].cast<std::optional<double>>();
    s.startTime = d["start"].is_none() ? std::string() : d["start"].cast<std::string>();
    s.title = d["title"].cast<std::string>();
    s.remarks = d["remarks"].cast<std::vector<std::string>>();
    s.warnings = d["warnings"].cast<std::vector<std::string>>();
    s.format = d["format"].cast<std::string>();
    s.detectorName = d["detector"].cast<std::string>();
    s.calibrationNote = d["calibration_note"].cast<std::string>();
    s.sideFiles = d["side_files"].cast<std::vector<std::string>>();
    s.notes = d["notes"].cast<std::vector<std::string>>();
    s.firstChannel = d["first_channel"].cast<long>();
    return s;
}

/// Closes the files a run left open when it ends early (a stop, Ctrl-C).
struct OpenFilesOf {
    RunState& run;
    ~OpenFilesOf()
    {
        for (std::FILE** file : {&run.summaryFile, &run.trackingFile}) {
            if (*file != nullptr) std::fclose(*file);
            *file = nullptr;
        }
    }
};

/// What a run leaves for Python beside its files.
struct RunOutcome {
    bool simulated = false;  // false: record M1 declined the simulation
    std::string report;      // the console lines, as the command line prints them
    std::vector<std::string> warnings;
    std::vector<int> counts;
    Spectrum spectrum;
    bool hasPositions = false;
    std::vector<std::array<float, 3>> positions;
    std::optional<RunError> stop;
};

/// Runs the deck `deckText` as alphasim does (with --seed and --threads when given), reading the
/// deck's files in `readFolder`, writing the run's files in `writeFolder`.
py::dict runDeck(const std::string& deckText, std::optional<std::uint32_t> seed,
                 std::optional<int> threads, const std::string& readFolder,
                 const std::string& writeFolder, const std::string& dataFolder, bool rangeTables,
                 bool keepPositions, py::object onLine, py::object onProgress)
{
    PythonSide python{std::move(onLine), std::move(onProgress)};
    RunOutcome out;
    {
        py::gil_scoped_release released;
        RunState run;
        const OpenFilesOf closer{run};
        std::istringstream deck(deckText);
        run.deck.in = &deck;
        run.options.fixedSeed = seed;
        run.options.threads = threads;
        run.options.rangeTables = rangeTables;
        run.folders = RunFolders{readFolder, writeFolder, dataFolder};
        const auto progress = [&python](long long done, long long total) {
            python.call([&] {
                if (!python.onProgress.is_none()) python.onProgress(done, total);
            });
        };
        run.chunkMerged = progress;
        // The report as the command line prints it, and each line and warning as a value. The
        // particle loop's progress marks (every 10000 decays of a one-stream run as well) are
        // where Ctrl-C is looked for.
        LineReceiver receiver;
        if (!python.onLine.is_none()) {
            receiver.line = [&python](std::string_view line) {
                python.call([&] { python.onLine(text(line)); });
            };
        }
        receiver.warning = [&out](std::string_view warning) { out.warnings.emplace_back(warning); };
        receiver.progress = [&python](const DecayProgress&) { python.call([] {}); };
        run.console = LineSink{nullptr, &out.report, &receiver};
        try {
            out.simulated = startRun(run);
            if (out.simulated) {
                python.call([] {});  // Ctrl-C during the start
                runDecaysAsAsked(run);
                // The decays left after the position step: a run in chunks has told them after
                // each chunk, the one stream tells them at its end.
                const long long total = std::max(run.counters.decaysLeft, 0);
                if (!threads) progress(total, total);
                out.counts = run.tally.energysp;
                out.spectrum = simulatedSpectrum(run);
                if (keepPositions && run.source.coordsCreated) {
                    out.hasPositions = true;
                    const std::size_t rows =
                        std::min(static_cast<std::size_t>(total), run.source.coords.size());
                    out.positions.assign(run.source.coords.begin(),
                                         run.source.coords.begin() +
                                             static_cast<std::ptrdiff_t>(rows));
                }
                reportRun(run);
            }
            finishRun(run);
        } catch (const RunError& stop) {
            out.stop = stop;
        } catch (const PythonRaised&) {
        }
    }
    if (python.raised) throw py::error_already_set();
    py::dict result;
    result["simulated"] = out.simulated;
    result["stop"] = out.stop ? py::object(text(out.stop->text)) : py::object(py::none());
    result["counts"] =
        py::array_t<int>(static_cast<py::ssize_t>(out.counts.size()), out.counts.data());
    result["spectrum"] = out.simulated ? py::object(spectrumDict(out.spectrum)) : py::none();
    if (out.hasPositions) {
        static_assert(sizeof(std::array<float, 3>) == 3 * sizeof(float), "rows without padding");
        result["positions"] =
            py::array_t<float>({static_cast<py::ssize_t>(out.positions.size()), py::ssize_t{3}},
                               reinterpret_cast<const float*>(out.positions.data()));
    } else {
        result["positions"] = py::none();
    }
    result["report"] = text(out.report);
    result["warnings"] = texts(out.warnings);
    return result;
}

py::dict readSpectrum(const std::string& path)
{
    Spectrum s;
    {
        py::gil_scoped_release released;
        s = readSpectrumFile(path);
    }
    return spectrumDict(s);
}

void writeN42File(const py::dict& spectrum, const std::string& path)
{
    writeN42(spectrumFrom(spectrum), path);
}

py::str spectrumInfo(const py::dict& spectrum)
{
    return text(spectrumInfoText(spectrumFrom(spectrum)));
}

/// Lower energy edges (keV) of channels 0 to `channels` (the last is the upper edge of the last
/// channel) under the calibration polynomial.
py::array_t<double> channelEdges(const std::vector<double>& calibration, std::size_t channels)
{
    std::vector<double> edges(channels + 1);
    for (std::size_t i = 0; i <= channels; ++i)
        edges[i] = calibrationKeV(calibration, static_cast<double>(i));
    return doubles(edges);
}

#ifdef ALPHASIM_PYTHON_FIT

/// Runs the fit of `job` as alphasim-fit does; its result files (with the picture) go to
/// job.output unless it is empty.
py::dict runFit(FitJob job, py::object onLine, py::object onProgress)
{
    PythonSide python{std::move(onLine), std::move(onProgress)};
    job.progress = [&python](const FitProgress& p) {
        python.call([&] {
            if (python.onProgress.is_none()) return;
            py::dict d;
            d["stage"] = text(p.stage);
            d["evaluation"] = p.evaluation;
            d["values"] = p.values;
            d["deviance"] = p.deviance;
            d["line"] = text(p.line);
            python.onProgress(d);
        });
    };
    job.notice = [&python](const std::string& line) {
        python.call([&] {
            if (!python.onLine.is_none()) python.onLine(text(line));
        });
    };
    job.picture = [](const MeasuredWindow& w, const std::vector<double>& expected,
                     const std::string& title) {
        return renderFitSvg(fitPlotChannels(w.low, w.high, w.counts, expected), title);
    };
    FitReport report;
    {
        py::gil_scoped_release released;
        try {
            report = runFitJob(job);
        } catch (...) {
            // A Python error set on the way (Ctrl-C) is what ended the fit, whatever the fit
            // made of its end (the minimiser takes any exception for a failure of its own).
            if (!python.raised) throw;
        }
    }
    if (python.raised) throw py::error_already_set();
    py::dict d;
    d["toml"] = text(report.toml);
    d["table"] = text(report.table);
    d["low"] = doubles(report.window.low);
    d["high"] = doubles(report.window.high);
    d["measured"] = doubles(report.window.counts);
    d["expected"] = doubles(report.result.expected);
    d["first_channel"] = report.window.firstChannel;
    d["files"] = texts(report.files);
    d["output"] = job.output.empty() ? py::object(py::none())
                                     : py::object(py::str(fs::absolute(job.output).string()));
    return d;
}

py::dict fitFile(const std::string& path, py::object onLine, py::object onProgress)
{
    return runFit(fitJobFromFile(path), std::move(onLine), std::move(onProgress));
}

py::dict fitText(const std::string& text, const std::string& name, const std::string& folder,
                 const std::string& output, py::object onLine, py::object onProgress)
{
    FitJob job;
    job.configName = name;
    job.config = parseFitConfig(text, name);
    job.folder = folder;
    job.output = output.empty() ? fs::path() : pathIn(folder, output);
    return runFit(std::move(job), std::move(onLine), std::move(onProgress));
}

#endif

}  // namespace

PYBIND11_MODULE(_alphasim, m)
{
    m.doc() = "The compiled part of alphasim: runs, spectrum files and fits.";
    static py::exception<RunError> error(m, "Error", PyExc_RuntimeError);
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const RunError& stop) {
            error(stop.text.empty() ? "the run stopped" : stop.text.c_str());
#ifdef ALPHASIM_PYTHON_FIT
        } catch (const FitError& e) {
            error(e.what());
#endif
        } catch (const fs::filesystem_error& e) {
            error(e.what());
        }
    });
    m.attr("version") = ALPHASIM_VERSION_TEXT;
#ifdef ALPHASIM_PYTHON_FIT
    m.attr("has_fit") = true;
#else
    m.attr("has_fit") = false;
#endif
    m.def("run", &runDeck, py::arg("deck"), py::arg("seed"), py::arg("threads"),
          py::arg("read_folder"), py::arg("write_folder"), py::arg("data_folder"),
          py::arg("range_tables"), py::arg("keep_positions"), py::arg("on_line"),
          py::arg("on_progress"));
    m.def("read_spectrum", &readSpectrum, py::arg("path"));
    m.def("write_n42", &writeN42File, py::arg("spectrum"), py::arg("path"));
    m.def("spectrum_info", &spectrumInfo, py::arg("spectrum"));
    m.def("channel_edges", &channelEdges, py::arg("calibration"), py::arg("channels"));
#ifdef ALPHASIM_PYTHON_FIT
    m.def("fit_file", &fitFile, py::arg("path"), py::arg("on_line"), py::arg("on_progress"));
    m.def("fit_text", &fitText, py::arg("text"), py::arg("name"), py::arg("folder"),
          py::arg("output"), py::arg("on_line"), py::arg("on_progress"));
#endif
}
