// wire.cpp: writing and reading the records of a parallel job field by field.
#include "parallel/wire.h"

#include <array>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

namespace {

// The archive that put fills: every field is appended in turn with no tags, names or padding
// between fields, so the bytes read back only when get walks the same fields in the same order.
struct Writer {
    std::string bytes;
};

// The archive that get reads: the received bytes and the offset of the next unread byte. The view
// does not own the bytes, so they must outlive the reader; position never passes bytes.size().
struct Reader {
    std::string_view bytes;
    std::size_t position = 0;
};

/// Counts the fields a record's list names, for the completeness test.
struct Counter {
    // Set, not added to, by all: after one fields call it holds the length of that record's list.
    std::size_t fields = 0;
};

// Picks out std::vector so that put and get write a count before the elements.
template <typename T> struct IsVector : std::false_type {};
template <typename T> struct IsVector<std::vector<T>> : std::true_type {};

// The records with a field list of their own (the others are copied as they lie in memory).
template <typename Archive> void fields(Archive& a, RunParameters& p);
template <typename Archive> void fields(Archive& a, Material& m);
template <typename Archive> void fields(Archive& a, DeckMaterials& m);
template <typename Archive> void fields(Archive& a, DetectorParameters& d);
template <typename Archive> void fields(Archive& a, NuclideLibrary& l);
template <typename Archive> void fields(Archive& a, PhotoelectricTable& t);
template <typename Archive> void fields(Archive& a, SourceTables& s);
template <typename Archive> void fields(Archive& a, LineTally& l);
template <typename Archive> void fields(Archive& a, Tally& t);
template <typename Archive> void fields(Archive& a, DecayChunkResult& r);
template <typename Archive> void fields(Archive& a, RunError& s);

// A field added to one of these records must be added to its field list below: the wire test
// compares each list's length with the record's member count (listedFieldCount).
static_assert(std::is_trivially_copyable_v<Element> && std::is_trivially_copyable_v<LibraryLine> &&
                  std::is_trivially_copyable_v<Switches> &&
                  std::is_trivially_copyable_v<DecayGeometry> &&
                  std::is_trivially_copyable_v<DecayCounters> &&
                  std::is_trivially_copyable_v<FirstElements> &&
                  std::is_trivially_copyable_v<RunSums> && std::is_trivially_copyable_v<RunOptions>,
              "records copied as they lie in memory");

// Raw bytes for a trivially copyable value, a uint64 length then the characters for a string, a
// uint64 count then the elements for a vector (one block when the elements are trivially
// copyable), and the field list for any other record. For example, the string "abc" takes 8 count
// bytes plus 3, so 11 bytes.
template <typename T> void put(Writer& w, const T& value)
{
    if constexpr (std::is_trivially_copyable_v<T>) {
        w.bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        put(w, static_cast<std::uint64_t>(value.size()));
        w.bytes.append(value);
    } else if constexpr (IsVector<T>::value) {
        put(w, static_cast<std::uint64_t>(value.size()));
        if constexpr (std::is_trivially_copyable_v<typename T::value_type>) {
            w.bytes.append(reinterpret_cast<const char*>(value.data()),
                           value.size() * sizeof(typename T::value_type));
        } else {
            for (const auto& element : value) put(w, element);
        }
    } else {
        // fields takes a non-const reference because the Reader side shares it; on this side the
        // members are only read.
        fields(w, const_cast<T&>(value));
    }
}

void take(Reader& r, void* target, std::size_t size)
{
    // The test subtracts from the remaining length rather than adding to position, so a huge size
    // cannot wrap around and pass.
    if (size > r.bytes.size() - r.position)
        throw WireError("a record of the parallel job is cut short");
    // An empty list has no storage to copy into (memcpy must not be given its null pointer).
    if (size == 0) return;
    std::memcpy(target, r.bytes.data() + r.position, size);
    r.position += size;
}

// Reads a uint64 count and checks it against the bytes left before anything is resized.
std::size_t takeCount(Reader& r, std::size_t elementSize)
{
    std::uint64_t count = 0;
    take(r, &count, sizeof count);
    // A count the remaining bytes cannot hold is a fault, never an allocation.
    if (elementSize > 0 && count > (r.bytes.size() - r.position) / elementSize) {
        throw WireError("a record of the parallel job holds a count beyond its bytes");
    }
    return static_cast<std::size_t>(count);
}

// Mirrors put branch for branch; a change to how one kind is written must be made in both.
template <typename T> void get(Reader& r, T& value)
{
    if constexpr (std::is_trivially_copyable_v<T>) {
        take(r, &value, sizeof value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        value.resize(takeCount(r, 1));
        take(r, value.data(), value.size());
    } else if constexpr (IsVector<T>::value) {
        using Element = typename T::value_type;
        if constexpr (std::is_trivially_copyable_v<Element>) {
            value.resize(takeCount(r, sizeof(Element)));
            take(r, value.data(), value.size() * sizeof(Element));
        } else {
            // Clearing first makes every element a freshly constructed one before its fields are
            // read into it.
            value.clear();
            value.resize(takeCount(r, 1));
            for (auto& element : value) get(r, element);
        }
    } else {
        fields(r, value);
    }
}

// The fold calls put left to right, so the order of the arguments is the order on the wire.
template <typename... Ts> void all(Writer& w, Ts&... values) { (put(w, values), ...); }

template <typename... Ts> void all(Reader& r, Ts&... values) { (get(r, values), ...); }

// Counts the names in the list without touching the values.
template <typename... Ts> void all(Counter& c, Ts&...) { c.fields = sizeof...(Ts); }

// The order here is the wire order for both writing and reading, so a field may be moved freely; a
// field left out is not sent at all.
template <typename Archive> void fields(Archive& a, RunParameters& p)
{
    all(a, p.answer, p.targetRelError, p.sdd, p.libraryFileName, p.nuclideName, p.alphaEnergy,
        p.particleShape, p.particleRadius, p.semiAxisA, p.semiAxisB, p.semiAxisC, p.sphericalShell,
        p.binWidth, p.convexSource, p.convexCentralThickness, p.convexSideThickness, p.expDepth,
        p.expFraction, p.expHalfDepth, p.layerCount, p.distributeDecays, p.sourceRadius,
        p.lognormalSizes, p.meanDiameter, p.gstd, p.cutoffRadius, p.particleX, p.particleY,
        p.totalDecays, p.emissionToCone, p.straggling, p.integrationStep, p.coincidences,
        p.printEmissionTables, p.backingPlate, p.parallelBeam, p.fullTracking, p.deadLayerLinear,
        p.printAngleSlots, p.screeningModel, p.alphaTracking, p.detectorFileName,
        p.summaryFileName);
}

template <typename Archive> void fields(Archive& a, Material& m)
{
    all(a, m.elementCount, m.zeff, m.density, m.thickness, m.thicknessFluctuation, m.elements);
}

template <typename Archive> void fields(Archive& a, DeckMaterials& m)
{
    all(a, m.particle, m.source, m.backing, m.layers);
}

template <typename Archive> void fields(Archive& a, DetectorParameters& d)
{
    all(a, d.detectorName, d.detRadius, d.detFwhm, d.lambda1, d.lambda2, d.lambda3, d.totalFraction,
        d.slowFraction, d.slowestFraction, d.detDeadLayer, d.detZ, d.detA, d.detThick,
        d.detectorElementParameters);
}

template <typename Archive> void fields(Archive& a, NuclideLibrary& l)
{
    all(a, l.nuclideName, l.numberOfLines, l.lines, l.coincidenceBins);
}

template <typename Archive> void fields(Archive& a, PhotoelectricTable& t)
{
    all(a, t.rows, t.rowCount, t.tabulated);
}

template <typename Archive> void fields(Archive& a, SourceTables& s)
{
    all(a, s.coords, s.coordsCreated, s.randomthick, s.randomradius, s.randomthickCreated,
        s.randomradiusCreated, s.stdDiameter);
}

template <typename Archive> void fields(Archive& a, LineTally& l)
{
    all(a, l.escapedElectrons, l.emissions, l.photonHits, l.electronHits, l.xRayHits,
        l.coincidentDecays, l.coincidenceSpectrum);
}

template <typename Archive> void fields(Archive& a, Tally& t)
{
    all(a, t.energysp, t.lines, t.ellipsoidDecays, t.detectorHits, t.totallyAbsorbed,
        t.backscatterCount, t.angleSlotsSource, t.angleSlotsBacking);
}

template <typename Archive> void fields(Archive& a, RunError& s) { all(a, s.text, s.quiet); }

// stopped and stop go with the sums and buffered output, so rank 0 can tell whether a chunk ended
// on a stop and with which error.
template <typename Archive> void fields(Archive& a, DecayChunkResult& r)
{
    all(a, r.sums, r.console, r.tracking, r.hits, r.trackedHitStarts, r.stopped, r.stop, r.deposits,
        r.weightSums);
}

// Bytes left after the last field mean the two sides walked different field lists, not a short
// message.
void finish(const Reader& r)
{
    if (r.position != r.bytes.size())
        throw WireError("a record of the parallel job has bytes left over");
}

}  // namespace

// The record is value-initialised only so that fields has an object to name; with the Counter none
// of its values are read.
template <typename Record> std::size_t listedFieldCount()
{
    Counter counter;
    Record record{};
    fields(counter, record);
    return counter.fields;
}

// Explicit instantiations, so that code that sees only the declaration in wire.h can link against
// these counts.
template std::size_t listedFieldCount<RunParameters>();
template std::size_t listedFieldCount<Material>();
template std::size_t listedFieldCount<DeckMaterials>();
template std::size_t listedFieldCount<DetectorParameters>();
template std::size_t listedFieldCount<NuclideLibrary>();
template std::size_t listedFieldCount<PhotoelectricTable>();
template std::size_t listedFieldCount<SourceTables>();
template std::size_t listedFieldCount<LineTally>();
template std::size_t listedFieldCount<Tally>();
template std::size_t listedFieldCount<RunError>();
template std::size_t listedFieldCount<DecayChunkResult>();

// Writes the records in the order decodeDecayJob reads them, followed by the tracking flag, the
// seeded stream and the threads per rank.
std::string encodeDecayJob(const RunState& run, const DecayJob& job)
{
    Writer w;
    // The source tables are most of a large run's job: room for them at once rather than by
    // doubling (each doubling copies what is there).
    const SourceTables& tables = run.source;
    // For example, a million 12-byte positions and two million floats reserve about 12 MB plus 8
    // MB, with one extra MiB for every other record.
    w.bytes.reserve(tables.coords.size() * sizeof(tables.coords[0]) +
                    (tables.randomthick.size() + tables.randomradius.size()) * sizeof(float) +
                    (std::size_t{1} << 20));
    // Copied to a local so that the same all call serves both directions with a non-const
    // reference.
    const bool tracking = run.pathsTracked;
    all(w, run.options, run.params, run.materials, run.detector, run.library, run.photo,
        run.switches, run.source, run.geometry, run.firstElements, run.counters, run.tally,
        tracking, job.seeded, job.threads);
    // Moving hands over the large buffer without copying it.
    return std::move(w.bytes);
}

void decodeDecayJob(std::string_view bytes, RunState& run, DecayJob& job)
{
    Reader r{bytes};
    bool tracking = false;
    // Reads straight into run, so a WireError part way through leaves run with some records
    // replaced and others untouched.
    all(r, run.options, run.params, run.materials, run.detector, run.library, run.photo,
        run.switches, run.source, run.geometry, run.firstElements, run.counters, run.tally,
        tracking, job.seeded, job.threads);
    // finish runs before pathsTracked is set, so a message with leftover bytes throws without
    // changing the tracking flag.
    finish(r);
    // A rank writes no file: the path lines are buffered for rank 0, which writes tracking.dat.
    run.pathsTracked = tracking;
}

std::string encodeChunkResult(std::int64_t chunk, const DecayChunkResult& result)
{
    Writer w;
    // The chunk number goes first, so the receiver learns which chunk a result belongs to before
    // reading it.
    put(w, chunk);
    put(w, result);
    return std::move(w.bytes);
}

DecayChunkResult decodeChunkResult(std::string_view bytes, std::int64_t& chunk)
{
    Reader r{bytes};
    DecayChunkResult result;
    get(r, chunk);
    get(r, result);
    finish(r);
    return result;
}

std::string encodeTally(const Tally& tally)
{
    Writer w;
    put(w, tally);
    return std::move(w.bytes);
}

// Used for each rank's counts: a Tally record read through its field list, with finish rejecting
// any bytes left over.
Tally decodeTally(std::string_view bytes)
{
    Reader r{bytes};
    Tally tally;
    get(r, tally);
    finish(r);
    return tally;
}
