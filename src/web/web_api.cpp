// web_api.cpp: what the page (web/) calls in the WebAssembly build. Every instance of the module
// plays one part: the page's checker reads decks and spectrum files, a run's driver reads the
// deck, deals out the decay job and merges the chunks in chunk order as rank 0 of an MPI job
// does, each chunk worker follows the chunks it is given as another rank does, and a fit worker
// runs a fit as alphasim-fit does. The runs' console lines go to standard output (the page collects
// them), files to the instance's in-memory file system. A stop never ends the instance: every entry
// point returns the stop's text instead.
#include <array>
#include <cmath>
#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/run_state.h"
#include "common/stop.h"
#include "fitting/fit_job.h"
#include "input/deck.h"
#include "input/detector_file.h"
#include "input/field_meanings.h"
#include "parallel/chunked_decays.h"
#include "parallel/wire.h"
#include "run/driver.h"
#include "spectrum/spectrum.h"
#include "transport/range_tables.h"

using emscripten::val;

namespace {

/// A copy of `bytes` as a Uint8Array of the page's own (the module's memory may move).
val bytesToJs(const std::string& bytes)
{
    const val view(emscripten::typed_memory_view(
        bytes.size(), reinterpret_cast<const unsigned char*>(bytes.data())));
    return view.call<val>("slice");
}

/// The bytes of a Uint8Array, copied into the module's memory in one piece (embind's own
/// conversion to std::string copies them one by one, a tenth of a second for a large run's job).
struct JsBytes {
    std::unique_ptr<char[]> data;  // not zeroed first: every byte is copied over
    std::size_t size = 0;
    std::string_view view() const { return {data.get(), size}; }
};

JsBytes bytesFromJs(const val& bytes)
{
    JsBytes out;
    out.size = bytes["length"].as<std::size_t>();
    out.data.reset(new char[out.size == 0 ? 1 : out.size]);
    val(emscripten::typed_memory_view(out.size, reinterpret_cast<unsigned char*>(out.data.get())))
        .call<void>("set", bytes);
    return out;
}

/// The position table's numbers in a row, x, y and depth of each decay in turn.
std::span<float> coordinateFloats(std::vector<std::array<float, 3>>& coords)
{
    static_assert(sizeof(std::array<float, 3>) == 3 * sizeof(float), "rows without padding");
    return {reinterpret_cast<float*>(coords.data()), coords.size() * 3};
}

/// A copy of `values` as a Float32Array of the page's own.
val floatsToJs(std::span<const float> values)
{
    return val(emscripten::typed_memory_view(values.size(), values.data())).call<val>("slice");
}

/// `array` (a Float32Array of target.size() numbers) copied into `target`.
void floatsFromJs(const val& array, std::span<float> target)
{
    if (array["length"].as<std::size_t>() != target.size())
        throw std::runtime_error("a source table of the wrong size");
    val(emscripten::typed_memory_view(target.size(), target.data())).call<void>("set", array);
}

val failure(const std::string& text)
{
    val result = val::object();
    result.set("error", text.empty() ? std::string("the run stopped") : text);
    return result;
}

/// Runs `body` (which returns a val) with stops and failures turned into {error: text}.
template <typename Body> val guarded(Body body)
{
    try {
        return body();
    } catch (const RunError& stop) {
        return failure(stop.text);
    } catch (const WireError& e) {
        return failure(std::string("the run's workers disagree: ") + e.what());
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}

const char* kindName(FieldKind kind)
{
    switch (kind) {
    case FieldKind::real:
        return "real";
    case FieldKind::integer:
        return "integer";
    case FieldKind::text:
        return "text";
    case FieldKind::answer:
        return "answer";
    }
    return "real";
}

val placesToJs(const std::vector<RecordPlace>& places)
{
    val records = val::array();
    for (const RecordPlace& place : places) {
        val record = val::object();
        record.set("label", place.record);
        record.set("lastLine", place.lastLine);
        val fields = val::array();
        for (const FieldPlace& field : place.fields) {
            val f = val::object();
            f.set("line", field.line);
            f.set("column", static_cast<double>(field.column));
            f.set("length", static_cast<double>(field.length));
            f.set("single", field.single);
            f.set("kind", std::string(kindName(field.kind)));
            fields.call<void>("push", f);
        }
        record.set("fields", fields);
        records.call<void>("push", record);
    }
    return records;
}

/// Runs a check and gives the text it stopped with (a reader's message, or what else it threw),
/// or null when it went through; the lines it printed are flushed to the page either way.
template <typename Body> val stopTextOf(Body body)
{
    val stop = val::null();
    try {
        body();
    } catch (const RunError& s) {
        stop = val(s.text);
    } catch (const std::exception& e) {
        stop = val(std::string(e.what()));
    }
    std::fflush(stdout);
    return stop;
}

// The traces of the deck being checked, for the page to place each printed line beside the
// record read last (checkedRecords).
const std::vector<RecordPlace>* checkingDeck = nullptr;
const std::vector<RecordPlace>* checkingDetector = nullptr;

/// The deck and detector file checked as alphasim reads them, with the place of every record.
/// The detector file is the one record M44 names, in the instance's file system.
val checkDeck(const std::string& deckText)
{
    std::vector<RecordPlace> deckPlaces;
    std::vector<RecordPlace> detectorPlaces;
    checkingDeck = &deckPlaces;
    checkingDetector = &detectorPlaces;
    val result = val::object();
    std::string detectorFileName;
    const val stop = stopTextOf([&] {
        RunState run;
        run.console = fileSink(stdout);
        run.options.writeFiles = false;  // the summary file is not created
        std::istringstream in(deckText);
        run.deck.in = &in;
        run.deck.trace = &deckPlaces;
        readEstimateBlock(run.deck, run.params, run.estimate);
        DetectorFile detectorFile;
        detectorFile.reader.trace = &detectorPlaces;
        if (readMainDeck(run, detectorFile)) {
            detectorFileName = detectorFile.name;
            finishDetectorFile(run.detector, detectorFile);
            // Read after the run report: the spectrum listing and the result files.
            readYesNo(run.deck, run.params.answer, "L1");
            readYesNo(run.deck, run.params.answer, "L2");
        }
    });
    checkingDeck = nullptr;
    checkingDetector = nullptr;
    result.set("deck", placesToJs(deckPlaces));
    result.set("detector", placesToJs(detectorPlaces));
    result.set("detectorFileName", detectorFileName);
    result.set("stop", stop);
    return result;
}

/// The detector file `name` of the file system checked on its own, as the deck's record M44
/// would read it.
val checkDetector(const std::string& name)
{
    std::vector<RecordPlace> places;
    checkingDetector = &places;
    const val stop = stopTextOf([&] {
        DetectorParameters detector;
        DetectorFile file;
        file.reader.trace = &places;
        file.reader.console = fileSink(stdout);
        readDetectorFile(name, detector, file);
        finishDetectorFile(detector, file);
    });
    checkingDetector = nullptr;
    val result = val::object();
    result.set("detector", placesToJs(places));
    result.set("stop", stop);
    return result;
}

/// Records traced so far in the check under way: deck and detector file.
val checkedRecords()
{
    val counts = val::object();
    counts.set("deck", checkingDeck ? static_cast<int>(checkingDeck->size()) : 0);
    counts.set("detector", checkingDetector ? static_cast<int>(checkingDetector->size()) : 0);
    return counts;
}

// The driver of a run: the records of the run from its start to its finish.
struct DriverState {
    std::istringstream deck;  // read again after the decays (L1, L2)
    RunState run;
    ChunkedRun decays;
    DecayMerge merge;
    std::vector<Tally> tallies;  // the chunk workers' counts
    std::size_t merged = 0;
};
std::unique_ptr<DriverState> driver;

/// Starts a run of `deckText` in the working directory, as `alphasim --seed N --threads 1`
/// would (the chunked decays): everything up to the decays. Returns {declined} when record M1
/// declines the simulation, otherwise {chunks, job}: the decay job for the chunk workers.
val runStart(const std::string& deckText, double seed, bool exportN42, bool exportCsv,
             bool rangeTables)
{
    driver = std::make_unique<DriverState>();
    return guarded([&] {
        DriverState& d = *driver;
        d.deck.str(deckText);
        d.run.deck.in = &d.deck;
        d.run.console = fileSink(stdout);
        d.run.options.fixedSeed = static_cast<std::uint32_t>(seed);
        d.run.options.threads = 1;
        d.run.options.exportN42 = exportN42;
        d.run.options.exportCsv = exportCsv;
        d.run.options.rangeTables = rangeTables;
        val result = val::object();
        if (!startRun(d.run)) {
            finishRun(d.run);
            std::fflush(stdout);
            driver.reset();
            result.set("declined", true);
            return result;
        }
        d.decays = startChunkedRun(d.run);
        std::fflush(stdout);
        result.set("chunks", static_cast<double>(d.decays.plan.chunks.size()));
        // The source tables (tens of megabytes in a large run) leave as arrays of their own:
        // packed into the job they would be copied twice more on each side.
        SourceTables& tables = d.run.source;
        std::vector<std::array<float, 3>> coords = std::exchange(tables.coords, {});
        std::vector<float> thick = std::exchange(tables.randomthick, {});
        std::vector<float> radius = std::exchange(tables.randomradius, {});
        result.set("job", bytesToJs(encodeDecayJob(d.run, DecayJob{d.decays.seeded, 1})));
        tables.coords = std::move(coords);
        tables.randomthick = std::move(thick);
        tables.randomradius = std::move(radius);
        val tablesJs = val::object();
        tablesJs.set("coords", floatsToJs(coordinateFloats(tables.coords)));
        tablesJs.set("randomthick", floatsToJs(tables.randomthick));
        tablesJs.set("randomradius", floatsToJs(tables.randomradius));
        result.set("tables", tablesJs);
        return result;
    });
}

/// Takes the result of the next chunk in chunk order (the page keeps that order): its lines, its
/// tracking.dat share and its sums. A chunk that stopped ends the run: {error: its text}.
val runMerge(double chunk, const val& chunkBytes)
{
    return guarded([&] {
        if (!driver) throw std::runtime_error("no run under way");
        DriverState& d = *driver;
        std::int64_t k = -1;
        const DecayChunkResult result = decodeChunkResult(bytesFromJs(chunkBytes).view(), k);
        if (k != static_cast<std::int64_t>(chunk) || static_cast<std::size_t>(k) != d.merged) {
            throw std::runtime_error("chunk " + std::to_string(k) +
                                     " came to be merged out of its turn");
        }
        mergeDecayChunk(d.run, d.decays.plan, static_cast<std::size_t>(k), result, d.merge);
        ++d.merged;
        std::fflush(stdout);
        if (result.stopped) {
            driver.reset();
            return failure(result.stop.text);
        }
        val ok = val::object();
        ok.set("merged", static_cast<double>(d.merged));
        return ok;
    });
}

/// Adds what one chunk worker counted over all its chunks.
val runAddTally(const val& tallyBytes)
{
    return guarded([&] {
        if (!driver) throw std::runtime_error("no run under way");
        driver->tallies.push_back(decodeTally(bytesFromJs(tallyBytes).view()));
        return val::object();
    });
}

/// After every chunk is merged and every worker's tally added: the loop's end, the report,
/// records L1 and L2 with the result files, the finish.
val runFinish()
{
    val result = guarded([&] {
        if (!driver) throw std::runtime_error("no run under way");
        DriverState& d = *driver;
        if (d.merged != d.decays.plan.chunks.size())
            throw std::runtime_error("the run ended before its last chunk");
        finishChunkedRun(d.run, d.decays, d.tallies);
        reportRun(d.run);
        finishRun(d.run);
        return val::object();
    });
    std::fflush(stdout);
    driver.reset();
    return result;
}

// A chunk worker: the decay job as the driver sent it, and what its chunks counted.
struct WorkerState {
    RunState run;
    DecayJob job;
    DecayPlan plan;
    Tally tally;
};
std::unique_ptr<WorkerState> worker;

/// Loads the decay job and the source tables runStart gave with it.
val workerLoad(const val& jobBytes, const val& tables)
{
    worker = std::make_unique<WorkerState>();
    return guarded([&] {
        WorkerState& w = *worker;
        decodeDecayJob(bytesFromJs(jobBytes).view(), w.run, w.job);
        SourceTables& source = w.run.source;
        const val coords = tables["coords"];
        source.coords.resize(coords["length"].as<std::size_t>() / 3);
        floatsFromJs(coords, coordinateFloats(source.coords));
        const val thick = tables["randomthick"];
        source.randomthick.resize(thick["length"].as<std::size_t>());
        floatsFromJs(thick, source.randomthick);
        const val radius = tables["randomradius"];
        source.randomradius.resize(radius["length"].as<std::size_t>());
        floatsFromJs(radius, source.randomradius);
        // The same records give the same range tables, bit for bit, as the driver would make.
        if (w.run.options.rangeTables) buildRangeTables(w.run);
        w.plan = planDecayChunks(w.run);
        w.tally = zeroedLike(w.run.tally);
        return val::object();
    });
}

/// Follows chunk `chunk` of the job: {result: the bytes to merge}.
val workerRun(double chunk)
{
    return guarded([&] {
        if (!worker) throw std::runtime_error("no decay job loaded");
        WorkerState& w = *worker;
        const auto k = static_cast<std::size_t>(chunk);
        if (chunk < 0 || k >= w.plan.chunks.size())
            throw std::runtime_error("no chunk " + std::to_string(k));
        const DecayChunkResult result = runDecayChunk(w.run, w.plan, k, w.job.seeded, w.tally);
        val out = val::object();
        out.set("result", bytesToJs(encodeChunkResult(static_cast<std::int64_t>(k), result)));
        return out;
    });
}

/// This worker's spectrum so far (a copy), for the page to draw as it grows.
val workerSpectrum()
{
    if (!worker) return val::null();
    const std::vector<int>& counts = worker->tally.energysp;
    return val(emscripten::typed_memory_view(counts.size(), counts.data())).call<val>("slice");
}

/// Everything this worker counted, for the driver.
val workerTally()
{
    return guarded([&] {
        if (!worker) throw std::runtime_error("no decay job loaded");
        val out = val::object();
        out.set("tally", bytesToJs(encodeTally(worker->tally)));
        return out;
    });
}

/// A spectrum file of the file system read as alphasim-spectrum reads it: {info, counts,
/// calibration, liveTime}.
val readSpectrum(const std::string& path)
{
    return guarded([&] {
        const Spectrum spectrum = readSpectrumFile(path);
        val out = val::object();
        out.set("info", spectrumInfoText(spectrum));
        out.set("counts",
                val(emscripten::typed_memory_view(spectrum.counts.size(), spectrum.counts.data()))
                    .call<val>("slice"));
        val calibration = val::array();
        for (double c : spectrum.calibration) calibration.call<void>("push", c);
        out.set("calibration", calibration);
        out.set("liveTime", spectrum.liveTime ? val(*spectrum.liveTime) : val::null());
        return out;
    });
}

/// What every value of the deck and the detector file means, as the program names it:
/// [{record, form, field, name, meaning, unit}].
val fieldMeanings()
{
    val all = val::array();
    const auto add = [&all](std::span<const FieldMeaning> meanings) {
        for (const FieldMeaning& m : meanings) {
            val v = val::object();
            v.set("record", std::string(m.record));
            v.set("form", std::string(m.form));
            v.set("field", m.field);
            v.set("name", std::string(m.name));
            v.set("meaning", std::string(m.meaning));
            v.set("unit", std::string(m.unit));
            all.call<void>("push", v);
        }
    };
    add(deckFieldMeanings());
    add(detectorFieldMeanings());
    return all;
}

val numbers(const std::vector<double>& values)
{
    return val(emscripten::typed_memory_view(values.size(), values.data())).call<val>("slice");
}

/// Runs the fit of the configuration file `configPath` as alphasim-fit does (one progress line
/// per evaluation, and the warnings and notes, on standard error): {table, parameters,
/// correlations, window, expected, folder}; the result files are in `folder`.
val fitFromFile(const std::string& configPath)
{
    return guarded([&] {
        FitJob job = fitJobFromFile(configPath);
        job.progress = [](const FitProgress& p) { std::fprintf(stderr, "%s\n", p.line.c_str()); };
        job.notice = [](const std::string& line) {
            std::fprintf(stderr, "alphasim-fit: %s\n", line.c_str());
        };
        const FitReport fit = runFitJob(job);
        std::fflush(stderr);
        val out = val::object();
        out.set("table", fit.table);
        val parameters = val::array();
        for (std::size_t i = 0; i < fit.result.parameters.size(); ++i) {
            const ParameterResult& r = fit.result.parameters[i];
            val p = val::object();
            p.set("name", job.config.parameters[i].name);
            p.set("meaning", job.config.parameters[i].meaning);
            p.set("best", r.best);
            p.set("sigma", r.sigma);
            p.set("sigmaStat", r.sigmaStat);
            p.set("sigmaMc", r.sigmaMc ? val(*r.sigmaMc) : val::null());  // null: not estimated
            p.set("atBound", r.atBound);
            parameters.call<void>("push", p);
        }
        out.set("parameters", parameters);
        val correlations = val::array();
        for (const std::vector<double>& row : fit.result.correlation)
            correlations.call<void>("push", numbers(row));
        out.set("correlations", correlations);
        // The rows of the correlations: the parameters, then (with nuclides or a background) the
        // free amplitudes and the background.
        val correlationNames = val::array();
        for (const std::string& name : fit.result.correlationNames)
            correlationNames.call<void>("push", name);
        out.set("correlationNames", correlationNames);
        val nuclides = val::array();
        if (!job.config.nuclides.empty()) {
            for (const NuclideResult& r : fit.result.nuclides) {
                val n = val::object();
                n.set("name", r.name);
                n.set("counts", r.counts);
                n.set("countsSigma", r.countsSigma);
                n.set("activity", r.activity ? val(*r.activity) : val::null());  // null: not known
                n.set("activitySigma", r.activity
                                           ? val(std::hypot(r.activitySigmaStat.value_or(0.0),
                                                            r.activitySigmaMc.value_or(0.0)))
                                           : val::null());
                n.set("tracer", r.known);
                n.set("ratioTo", r.tiedTo);
                n.set("atZero", r.atZero);
                nuclides.call<void>("push", n);
            }
        }
        out.set("nuclides", nuclides);
        out.set("recovery", fit.result.recovery ? val(*fit.result.recovery) : val::null());
        out.set("recoverySigma",
                fit.result.recoverySigma ? val(*fit.result.recoverySigma) : val::null());
        out.set("background", fit.result.background ? val(*fit.result.background) : val::null());
        out.set("backgroundSigma",
                fit.result.backgroundSigma ? val(*fit.result.backgroundSigma) : val::null());
        out.set("low", numbers(fit.window.low));
        out.set("high", numbers(fit.window.high));
        out.set("counts", numbers(fit.window.counts));
        out.set("expected", numbers(fit.result.expected));
        out.set("deviance", fit.result.deviance);
        out.set("ndf", fit.result.ndf);
        out.set("devianceExpected", fit.result.goodness.expected);
        out.set("devianceExpectedSd", fit.result.goodness.sd);
        out.set("pValue", fit.result.goodness.pValue);
        val warnings = val::array();
        for (const std::string& w : fit.warnings) warnings.call<void>("push", w);
        out.set("warnings", warnings);
        out.set("folder", std::filesystem::absolute(job.output).string());
        return out;
    });
}

}  // namespace

EMSCRIPTEN_BINDINGS(alphasim)
{
    emscripten::function("checkDeck", &checkDeck);
    emscripten::function("checkDetector", &checkDetector);
    emscripten::function("checkedRecords", &checkedRecords);
    emscripten::function("runStart", &runStart);
    emscripten::function("runMerge", &runMerge);
    emscripten::function("runAddTally", &runAddTally);
    emscripten::function("runFinish", &runFinish);
    emscripten::function("workerLoad", &workerLoad);
    emscripten::function("workerRun", &workerRun);
    emscripten::function("workerSpectrum", &workerSpectrum);
    emscripten::function("workerTally", &workerTally);
    emscripten::function("readSpectrum", &readSpectrum);
    emscripten::function("fitFromFile", &fitFromFile);
    emscripten::function("fieldMeanings", &fieldMeanings);
}
