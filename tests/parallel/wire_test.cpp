// The bytes a parallel job sends between ranks read back as the records they were written from,
// and bytes that were cut short or claim more than they hold are refused without an allocation;
// what a rank other than 0 receives is enough to make the run's range tables again, bit for bit.
#include <filesystem>
#include <gtest/gtest.h>

#include "parallel/wire.h"
#include "transport/range_tables.h"
#include "transport/stopping.h"

#include "support/materials.h"

namespace {

// A run with a value in every kind of field: strings, vectors of records, nested vectors,
// optionals, the tables drawn before the decays and a stream part-way through.
RunState filledRun()
{
    RunState run;
    run.options.fixedSeed = 750u;
    run.options.threads = 3;
    run.params.nuclideName = "Am241     ";
    run.params.alphaEnergy = 5.4856f;
    run.params.totalDecays = 123456;
    run.params.detectorFileName = std::string(fileNameLength, ' ');
    run.params.detectorFileName.replace(0, 7, "det.dat");
    Element silicon;
    silicon.z = 14;
    silicon.a = 28;
    silicon.fraction = 1.0f;
    silicon.parameters[8] = 2.33f;
    silicon.stoppingTerms.ready = true;
    silicon.stoppingTerms.z2 = 14.0f;
    run.materials.source.elements = {silicon, silicon};
    run.materials.source.elementCount = 2;
    run.materials.source.thickness = 0.25f;
    run.materials.layers.resize(2);
    run.materials.layers[1].elements = {silicon};
    run.materials.layers[1].density = 0.0012f;
    run.detector.detFwhm = 12.5f;
    run.detector.detectorName = "PIPS 450";
    run.library.nuclideName = "Am241     ";
    run.library.lines = {{2, 1, 'a', 5485.56f, 0.848f, 0, 0, 0},
                         {2, 1, 'e', 26.3f, 0.02f, 13.9f, 11.0f, 0.3f}};
    run.library.numberOfLines = 2;
    run.library.coincidenceBins = 7;
    run.photo.rows = {{0.001f, 2.0e3f}, {0.01f, 30.0f}};
    run.photo.rowCount = 2;
    run.photo.tabulated = true;
    run.switches.coincidences = 'y';
    run.switches.backingPlate = 'n';
    run.source.coords = {{1.0f, 2.0f, 0.5f}};
    run.source.coordsCreated = true;
    run.source.randomradius = {0.1f, 0.2f, 0.3f};
    run.source.stdDiameter = 0.77f;
    run.geometry.sdd = 5.0f;
    run.geometry.binWidth = 1.0f;
    run.counters.decaysLeft = 99;
    run.tally.energysp.assign(10, 0);
    run.tally.lines.resize(2);
    run.tally.lines[0].coincidenceSpectrum.assign(7, 0);
    return run;
}

TEST(Wire, DecayJobReadsBackAsWritten)
{
    const RunState sent = filledRun();
    DecayJob job;
    const std::uint32_t seed[2] = {750, 750};
    putSeed(job.seeded, seed);
    for (int i = 0; i < 5; ++i) uniform(job.seeded);
    job.threads = 2;

    for (const bool tracking : {false, true}) {
        RunState run = sent;
        run.pathsTracked = tracking;
        RunState received;
        DecayJob receivedJob;
        decodeDecayJob(encodeDecayJob(run, job), received, receivedJob);
        EXPECT_EQ(received.options, sent.options);
        EXPECT_EQ(received.params, sent.params);
        EXPECT_EQ(received.materials, sent.materials);
        EXPECT_EQ(received.detector, sent.detector);
        EXPECT_EQ(received.library, sent.library);
        EXPECT_EQ(received.photo, sent.photo);
        EXPECT_EQ(received.switches, sent.switches);
        EXPECT_EQ(received.source, sent.source);
        EXPECT_EQ(received.geometry, sent.geometry);
        EXPECT_EQ(received.counters, sent.counters);
        EXPECT_EQ(received.tally, sent.tally);
        EXPECT_EQ(receivedJob.threads, 2);
        // The received stream continues exactly where the sent one stands.
        RandomStream a = job.seeded, b = receivedJob.seeded;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(uniform(a), uniform(b));
        // Only whether tracking.dat is written crosses over, never the file itself.
        EXPECT_EQ(received.pathsTracked, tracking);
        EXPECT_EQ(received.trackingFile, nullptr);
    }
}

TEST(Wire, ChunkResultAndTallyReadBackAsWritten)
{
    DecayChunkResult result;
    result.sums.sumX = 1.5f;
    result.sums.sumConeWeight = 0.125;
    result.console = "WARNING (IWARN 101): a line\n";
    result.tracking = "   1.0   2.0\n";
    result.hits = 17;
    result.trackedHitStarts[3] = 42;
    result.stopped = true;
    result.stop = RunError{"ERROR (IERR 125): text", false};
    result.deposits = {{5123.5f, 0.75}, {4988.25f, 2.5}};
    result.weightSums = DecayWeightSums{4096.5, 4001.25};
    std::int64_t chunk = -1;
    const DecayChunkResult back = decodeChunkResult(encodeChunkResult(9, result), chunk);
    EXPECT_EQ(chunk, 9);
    EXPECT_EQ(back.sums, result.sums);
    EXPECT_EQ(back.console, result.console);
    EXPECT_EQ(back.tracking, result.tracking);
    EXPECT_EQ(back.hits, 17);
    EXPECT_EQ(back.trackedHitStarts, result.trackedHitStarts);
    EXPECT_TRUE(back.stopped);
    EXPECT_EQ(back.stop.text, result.stop.text);
    EXPECT_EQ(back.deposits, result.deposits);
    EXPECT_EQ(back.weightSums, result.weightSums);

    Tally tally = filledRun().tally;
    tally.energysp[4] = 8;
    tally.lines[0].coincidenceSpectrum[6] = 2;
    tally.backscatterCount = 5;
    tally.angleSlotsBacking[19] = 1;
    EXPECT_EQ(decodeTally(encodeTally(tally)), tally);
}

/// Converts to any member type, so that brace-initialising a record with n of these compiles
/// exactly when the record has at least n members.
struct AnyMember {
    template <typename T> operator T() const;
};

/// The number of members of the aggregate `Record`.
template <typename Record, typename... Members> constexpr std::size_t memberCount()
{
    if constexpr (requires { Record{Members{}..., AnyMember{}}; }) {
        return memberCount<Record, Members..., AnyMember>();
    } else {
        return sizeof...(Members);
    }
}

TEST(Wire, EveryFieldOfEveryListedRecordIsWritten)
{
    // Not sizes, which depend on the platform's padding (a field added into padding would pass):
    // the field lists against the records' member counts.
    EXPECT_EQ(listedFieldCount<RunParameters>(), memberCount<RunParameters>());
    EXPECT_EQ(listedFieldCount<Material>(), memberCount<Material>());
    EXPECT_EQ(listedFieldCount<DeckMaterials>(), memberCount<DeckMaterials>());
    EXPECT_EQ(listedFieldCount<DetectorParameters>(), memberCount<DetectorParameters>());
    EXPECT_EQ(listedFieldCount<NuclideLibrary>(), memberCount<NuclideLibrary>());
    EXPECT_EQ(listedFieldCount<PhotoelectricTable>(), memberCount<PhotoelectricTable>());
    EXPECT_EQ(listedFieldCount<SourceTables>(), memberCount<SourceTables>());
    EXPECT_EQ(listedFieldCount<LineTally>(), memberCount<LineTally>());
    EXPECT_EQ(listedFieldCount<Tally>(), memberCount<Tally>());
    EXPECT_EQ(listedFieldCount<RunError>(), memberCount<RunError>());
    EXPECT_EQ(listedFieldCount<DecayChunkResult>(), memberCount<DecayChunkResult>());
    // The counting itself: a record of three members, one of them a record of its own.
    struct Three {
        int a = 0;
        std::string b;
        std::vector<Element> c;
    };
    EXPECT_EQ(memberCount<Three>(), 3u);
}

TEST(Wire, DamagedBytesAreRefused)
{
    const std::string whole = encodeTally(filledRun().tally);
    // Every cut is refused, not read as a shorter tally.
    for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
        EXPECT_THROW(decodeTally(std::string_view(whole).substr(0, cut)), WireError) << cut;
    }
    EXPECT_THROW(decodeTally(whole + "x"), WireError);
    // The spectrum's count comes first: one that claims far more than the bytes hold must be
    // refused before anything is allocated for it.
    std::string huge = whole;
    const std::uint64_t claimed = std::uint64_t{1} << 60;
    huge.replace(0, sizeof claimed, reinterpret_cast<const char*>(&claimed), sizeof claimed);
    EXPECT_THROW(decodeTally(huge), WireError);
    std::int64_t chunk = 0;
    EXPECT_THROW(decodeChunkResult("", chunk), WireError);
}

}  // namespace

namespace {

TEST(Wire, ARankMakesTheSameRangeTablesFromTheRecordsItReceives)
{
    RunState run;
    run.options.rangeTables = true;
    run.options.fixedSeed = 5;
    run.params.alphaEnergy = 5486.0f;
    run.params.particleRadius = 1.0f;
    run.params.expDepth = 'y';
    LibraryLine line;
    line.lineType = 'a';
    line.lineEnergy = 5486.0f;
    run.library.lines.push_back(line);
    run.library.numberOfLines = 1;
    run.materials.particle = material(2.2f, 0.0f, {element(14, 28, 1.0f), element(8, 16, 2.0f)});
    run.materials.source = material(6.5f, 2.0f, {element(60, 144, 1.0f), element(9, 19, 3.0f)});
    run.materials.backing = material(7.87f, 1000.0f, {element(26, 56, 1.0f)});
    run.materials.layers = {
        material(0.0012f, 5000.0f, {element(7, 14, 0.78f), element(8, 16, 0.21f)}),
        material(1.39f, 1.0f, {element(6, 12, 10.0f), element(1, 1, 8.0f), element(8, 16, 4.0f)})};
    run.detector.detZ = 14;
    run.detector.detA = 28;
    run.detector.detectorElementParameters[11] = 0.1f;
    prepareMaterials(run.materials, run.detector, shippedStoppingFile, noLines);
    buildRangeTables(run);

    RunState rank;
    DecayJob job;
    decodeDecayJob(encodeDecayJob(run, DecayJob{run.rng, 2}), rank, job);
    EXPECT_TRUE(rank.options.rangeTables);
    EXPECT_FALSE(rank.rangeTables.built);  // the tables themselves are not sent
    buildRangeTables(rank);
    EXPECT_EQ(rank.rangeTables, run.rangeTables);
    EXPECT_EQ(rank.rangeTables.layers.at(1).kind, RangeTableKind::tabulated);
    EXPECT_EQ(job.threads, 2);
}

}  // namespace
