// fit_texts.cpp: the deck and detector file of a fit, traced, resolved and edited in memory.
#include "fitting/fit_texts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>

#include "common/data_files.h"
#include "common/run_state.h"
#include "fitting/fit_errors.h"
#include "input/deck.h"
#include "input/detector_file.h"
#include "input/field_meanings.h"

namespace fs = std::filesystem;

namespace {

/// Where a detector value stands in the detector file: the label of its record as the reader
/// traces it ("4") and its field (from 1).
std::pair<std::string, int> detectorSlot(const std::string& name)
{
    const FieldMeaning* meaning = detectorFieldMeaning(name);
    // An unknown detector value name is a FitError here, so callers never see a null meaning.
    if (meaning == nullptr) throw FitError("unknown detector value '" + name + "'");
    return {std::string(meaning->record.substr(1)), meaning->field};  // "D4" is the file's record 4
}

// Only trailing blanks go: "det.dat   " gives "det.dat", leading blanks stay, and an empty or
// all-blank text gives "".
std::string trimmed(const std::string& text)
{
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// A linear scan that returns the first record with that label. The pointer points into `places`
// and is null when the deck never traced the record.
const RecordPlace* findRecord(const std::vector<RecordPlace>& places, const std::string& label)
{
    for (const RecordPlace& place : places)
        if (place.record == label) return &place;
    return nullptr;
}

/// What one reading of a deck gives a fit.
struct DeckRead {
    // The places and warnings are filled by the readers through the trace and warning pointers set
    // in readDeckText.
    std::vector<RecordPlace> deckPlaces, detectorPlaces;
    std::vector<std::string> deckWarnings, detectorWarnings;
    std::string detectorFileName, libraryFileName, nuclideName;
};

/// Reads the deck text (and, with `files` open, the detector file it names) as a run would,
/// with every file it would write left out.
DeckRead readDeckText(const std::string& deckText, NamedFiles files)
{
    return stopsAsFitError("deck", [&] {
        DeckRead read;
        RunState run;
        // Reading for places must not write the outputs a run would, so file writing is switched
        // off.
        run.options.writeFiles = false;
        std::istringstream in(deckText);
        // The reader works on the in-memory copy and records every value's place and every warning
        // into `read`. The estimate block is read before the main deck, in the same order a run
        // reads them.
        run.deck.in = &in;
        run.deck.trace = &read.deckPlaces;
        run.deck.warnings = &read.deckWarnings;
        readEstimateBlock(run.deck, run.params, run.estimate);
        DetectorFile detectorFile;
        detectorFile.reader.trace = &read.detectorPlaces;
        detectorFile.reader.warnings = &read.detectorWarnings;
        if (!readMainDeck(run, detectorFile, files))
            throw FitError("deck: it declines the simulation (record M1)");
        // With NamedFiles::leave the detector file is not opened, so there is nothing to finish.
        if (files == NamedFiles::open) finishDetectorFile(run.detector, detectorFile);
        // Names are cut at their trailing blanks so that comparing them with paths and with
        // "dummy" sees only the name.
        read.detectorFileName = trimmed(run.params.detectorFileName);
        read.libraryFileName = trimmed(run.params.libraryFileName);
        read.nuclideName = trimmed(run.params.nuclideName);
        return read;
    });
}

/// A deck text value holding `text` whatever its blanks, slashes and quotes.
std::string quotedText(const std::string& text)
{
    // Single quotes are used when the text has none, else double quotes. With both kinds present,
    // single quotes are doubled inside single quotes: a'b"c becomes 'a''b"c'.
    if (text.find('\'') == std::string::npos) return "'" + text + "'";
    if (text.find('"') == std::string::npos) return "\"" + text + "\"";
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

/// `deck` with the file name of `record` replaced by `path` (when they differ).
std::string withFileName(const std::string& deck, const std::vector<RecordPlace>& places,
                         const std::string& record, const std::string& name,
                         const std::string& path)
{
    // An unchanged name, such as an absolute one, leaves the deck as it is and needs none of the
    // checks below.
    if (path == name) return deck;
    const RecordPlace* place = findRecord(places, record);
    // Only a record traced with its first field written as one value has a single place to
    // overwrite.
    if (place == nullptr || place->fields.empty() || !place->fields[0].single) {
        throw FitError("deck: record " + record +
                       " must name its file as one value (the fit opens \"" + name + "\" as \"" +
                       path + "\")");
    }
    // The length checked is the path itself, without the quotes quotedText adds.
    if (path.size() > fileNameLength) {
        throw FitError("deck: record " + record + ": the path \"" + path +
                       "\" is longer than the " + std::to_string(fileNameLength) +
                       " characters a deck's file name may have; run the fit from "
                       "a folder with a shorter path");
    }
    return replaceValue(deck, place->fields[0], quotedText(path));
}

/// Where the nuclide library is read from: the folder's, else the installed one's.
std::string libraryLocation(const fs::path& folder, const std::string& name,
                            std::vector<std::string>& notes)
{
    // The error_code form makes a failed status check count as "not a file" instead of throwing.
    // An empty name is returned as is, without searching.
    const std::string here = pathInFolder(folder, name);
    std::error_code ec;
    if (name.empty() || fs::is_regular_file(here, ec)) return here;
    // The installed data folder is tried before the source one, and an empty folder is skipped.
    // When neither holds the file, the folder's path is returned so that reading it reports the
    // missing file.
    for (const std::string& dataFolder : {installedDataFolder(), sourceDataFolder()}) {
        if (dataFolder.empty()) continue;
        const fs::path shipped = fs::path(dataFolder) / name;
        if (!fs::is_regular_file(shipped, ec)) continue;
        notes.push_back("the nuclide library " + name + " is not in " +
                        (folder.empty() ? std::string("the working folder") : folder.string()) +
                        ": " + shipped.string() + " is used");
        return shipped.string();
    }
    return here;
}

using Edits = std::vector<std::pair<const FieldPlace*, std::string>>;

/// `text` with each edit made; from the end of the text backwards, so that the places before
/// stay valid.
std::string applyEdits(const std::string& text, Edits edits)
{
    // Sorting by line, then column, in descending order edits later values first. With values at
    // columns 5 and 20 of one line, a longer value written at 20 cannot move the one at 5.
    std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first->line, a.first->column) > std::tie(b.first->line, b.first->column);
    });
    std::string edited = text;
    for (const auto& [place, value] : edits) edited = replaceValue(edited, *place, value);
    return edited;
}

std::size_t lineStart(const std::string& text, int line)
{
    std::size_t start = 0;
    for (int l = 1; l < line; ++l) {
        start = text.find('\n', start);
        if (start == std::string::npos) throw FitError("a value's place lies beyond the text");
        ++start;
    }
    return start;
}

}  // namespace

std::string deckNumber(double value)
{
    char buffer[32];
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        if (static_cast<float>(std::strtod(buffer, nullptr)) == static_cast<float>(value)) break;
    }
    return buffer;
}

std::string pathInFolder(const fs::path& folder, const std::string& name)
{
    return pathIn(folder, name).string();
}

std::string readWholeFile(const fs::path& path, const std::string& what)
{
    // Binary mode keeps the bytes as they are, with no newline translation, so places computed on
    // the text match the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FitError("cannot open " + what + " \"" + path.string() + "\"");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeWholeFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    // A stream that failed to open is already in a failed state, so this one check also reports an
    // unopenable path.
    if (!out.flush()) throw FitError("cannot write \"" + path.string() + "\"");
}

FitTexts readFitTexts(const std::string& deckText, const fs::path& folder)
{
    // A first reading finds the names of the files; a second one, with them as paths the fit
    // can open from any working folder, reads the detector file too.
    const DeckRead first = readDeckText(deckText, NamedFiles::leave);
    FitTexts texts;
    texts.detectorFileName = first.detectorFileName;
    texts.libraryFileName = first.libraryFileName;
    texts.nuclideName = first.nuclideName;
    texts.detectorPath = pathInFolder(folder, texts.detectorFileName);
    // A "dummy" nuclide keeps the library name as written, without searching for the file.
    texts.libraryPath = first.nuclideName == "dummy"
                            ? texts.libraryFileName
                            : libraryLocation(folder, texts.libraryFileName, texts.notes);
    // M44 stands after M3: replaced first, it leaves M3's place as it was.
    std::string deck =
        withFileName(deckText, first.deckPlaces, "M44", texts.detectorFileName, texts.detectorPath);
    deck = withFileName(deck, first.deckPlaces, "M3", texts.libraryFileName, texts.libraryPath);
    // The places kept are those of this second reading. The path replacements may have moved
    // columns, and textsWith edits this deck, not deckText.
    DeckRead second = readDeckText(deck, NamedFiles::open);
    texts.deck = deck;
    texts.deckPlaces = std::move(second.deckPlaces);
    texts.detectorPlaces = std::move(second.detectorPlaces);
    for (const std::string& w : second.deckWarnings) texts.warnings.push_back("deck: " + w);
    for (const std::string& w : second.detectorWarnings) {
        texts.warnings.push_back("detector file \"" + texts.detectorFileName + "\": " + w);
    }
    // The raw detector text is kept so that detector parameters can be edited at their traced
    // places.
    texts.detector = readWholeFile(texts.detectorPath, "detector file");
    return texts;
}

std::string replaceValue(const std::string& text, const FieldPlace& place, const std::string& value)
{
    std::string result = text;
    // The value may be longer or shorter than the text it replaces, which shifts everything after
    // it on that line.
    result.replace(lineStart(text, place.line) + place.column, place.length, value);
    return result;
}

const FieldPlace& parameterPlace(const FitTexts& texts, const FitParameter& p)
{
    if (!p.energy.empty())
        throw FitError("parameter " + p.name +
                       ": it corrects the measured energies, not a file's value");
    const bool detector = !p.detectorValue.empty();
    std::string label;
    int field = p.field;
    if (detector) {
        // For a detector value, the record and field come from its meaning, and p.field is
        // ignored.
        std::tie(label, field) = detectorSlot(p.detectorValue);
    } else {
        // A layer parameter is looked up under the label the trace gives each layer's material
        // record; other parameters use their record's name.
        label = p.layer != 0 ? "M21 (layer " + std::to_string(p.layer) + " material)" : p.record;
    }
    const RecordPlace* record =
        findRecord(detector ? texts.detectorPlaces : texts.deckPlaces, label);
    if (record == nullptr) {
        throw FitError("parameter " + p.name + ": the deck does not use record " + p.record +
                       (p.layer != 0 ? " of layer " + std::to_string(p.layer) : std::string()) +
                       " (its answers skip it)");
    }
    // Fields count from 1, so field 3 of a record with two traced fields fails here.
    if (field < 1 || static_cast<std::size_t>(field) > record->fields.size()) {
        throw FitError("parameter " + p.name + ": record " + p.record + " has " +
                       std::to_string(record->fields.size()) + " fields, not " +
                       std::to_string(field));
    }
    const FieldPlace& place = record->fields[static_cast<std::size_t>(field - 1)];
    if (place.kind != FieldKind::real) {
        throw FitError("parameter " + p.name +
                       ": the field is not a real number (a count, text or answer)");
    }
    if (!place.single) {
        throw FitError(
            "parameter " + p.name + ": the value is not written as a number of its own in the " +
            (detector ? "detector file" : "deck") + " (a repeat or an empty value); write it out");
    }
    return place;
}

std::optional<double> valueAsRead(const FitTexts& texts, const FitParameter& parameter)
{
    // The file's energies as they are: no offset, a gain of 1.
    if (!parameter.energy.empty()) return parameter.energy == "gain" ? 1.0 : 0.0;
    const FieldPlace& place = parameterPlace(texts, parameter);
    // The text searched must be the one whose places parameterPlace used: the deck, or the
    // detector file for detector values.
    const std::string& text = parameter.detectorValue.empty() ? texts.deck : texts.detector;
    float value = 0.0f;
    if (!parseRealToken(
            std::string_view(text).substr(lineStart(text, place.line) + place.column, place.length),
            value)) {
        return std::nullopt;
    }
    // The value is parsed as a float and then widened, so a written 0.1 comes back as the float
    // nearest 0.1, not the double.
    return static_cast<double>(value);
}

EditedTexts textsWith(const FitTexts& texts, const std::vector<FitParameter>& parameters,
                      const std::vector<double>& values, int decays, const std::string& nuclide)
{
    Edits deckEdits, detectorEdits;
    // `values` is indexed in step with `parameters`, including the energy entries that are
    // skipped.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (!parameters[i].energy.empty())
            continue;  // acts on the measured file, not on these texts
        Edits& edits = parameters[i].detectorValue.empty() ? deckEdits : detectorEdits;
        // The edit keeps a pointer into `texts`, which must outlive the edits applied below.
        edits.push_back({&parameterPlace(texts, parameters[i]), deckNumber(values[i])});
    }
    const RecordPlace* m28 = findRecord(texts.deckPlaces, "M28");
    if (m28 == nullptr || m28->fields.empty() || !m28->fields[0].single) {
        throw FitError("deck: record M28 (the number of decays) must be written as one number");
    }
    // The decay count is written as an integer, whatever the deck had.
    deckEdits.push_back({&m28->fields[0], std::to_string(decays)});
    std::string nuclideText;
    if (!nuclide.empty()) {
        const RecordPlace* m4 = findRecord(texts.deckPlaces, "M4");
        if (m4 == nullptr || m4->fields.empty() || !m4->fields[0].single) {
            throw FitError("deck: record M4 (the nuclide) must be written as one value");
        }
        nuclideText = quotedText(nuclide);
        // A name with no blank, comma, slash, quote or tab is written bare, so Am241 stays Am241,
        // while one with a blank is quoted.
        if (nuclide.find_first_of(" ,/'\"\t") == std::string::npos) nuclideText = nuclide;
        deckEdits.push_back({&m4->fields[0], nuclideText});
    }
    // The deck and the detector file are edited independently, each by its own places.
    return {applyEdits(texts.deck, deckEdits), applyEdits(texts.detector, detectorEdits)};
}

std::string standaloneDeck(const FitTexts& texts, const std::string& deck)
{
    Edits edits;
    for (const auto& [record, path] :
         {std::pair{"M3", &texts.libraryPath}, std::pair{"M44", &texts.detectorPath}}) {
        // "/data/run/det.dat" becomes "det.dat". A path that is already a bare file name, or that
        // has no file name, is left alone.
        const std::string file = fs::path(*path).filename().string();
        const RecordPlace* place = findRecord(texts.deckPlaces, record);
        if (*path == file || file.empty() || place == nullptr || place->fields.empty()) continue;
        const bool plain = file.find_first_of(" ,/'\"\t") == std::string::npos;
        edits.push_back({&place->fields[0], plain ? file : quotedText(file)});
    }
    return applyEdits(deck, edits);
}
