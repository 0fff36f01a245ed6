// Tests of the table of field meanings: it must describe the records the deck and detector-file
// readers really read, value for value, or the fit and the browser page name the wrong thing.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

#include "common/run_state.h"
#include "input/deck.h"
#include "input/field_meanings.h"

#include "support/stops.h"

namespace {

namespace fs = std::filesystem;

/// The record label of a traced record: "M15 (source element 1)" is one of the M15 records.
std::string labelOf(const std::string& traced) { return traced.substr(0, traced.find(' ')); }

/// The form of a record of several forms, told by the traced name or by how many values it holds.
std::string formOf(const std::string& traced, std::size_t values)
{
    const std::string record = labelOf(traced);
    if (record == "M21") {
        if (traced.ends_with("material)")) return "material";
        return traced.ends_with("element count)") ? "count" : "element";
    }
    if (record == "M7") return values == 1 ? "b" : "e";
    if (record == "E3") return values == 2 ? "point" : "disc";
    if (record == "E4") return "point";
    return "";
}

TEST(FieldMeanings, DescribeEveryValueTheReadersReadInTheShippedDecks)
{
    const fs::path start = fs::current_path();
    std::set<std::string> seen;
    std::vector<fs::path>
        folders;  // each holds a deck, and its detector file beside it or in files/
    for (const char* tree : {"examples", "tests/runs"}) {
        for (const auto& entry : fs::directory_iterator(fs::path(ALPHASIM_SOURCE_DIR) / tree)) {
            if (fs::exists(entry.path() / "deck")) folders.push_back(entry.path());
        }
    }
    for (const fs::path& folder : folders) {
        SCOPED_TRACE(folder.string());
        std::ifstream file(folder / "deck");
        std::stringstream deck;
        deck << file.rdbuf();
        std::vector<RecordPlace> deckPlaces, detectorPlaces;
        fs::current_path(fs::exists(folder / "files") ? folder / "files" : folder);
        RunState run;
        run.options.writeFiles = false;
        run.deck.in = &deck;
        run.deck.trace = &deckPlaces;
        DetectorFile detectorFile;
        detectorFile.reader.trace = &detectorPlaces;
        // A deck made to stop (a regression case of a message) still traces what it read before.
        stopText([&] {
            readEstimateBlock(run.deck, run.params, run.estimate);
            if (readMainDeck(run, detectorFile)) {
                readYesNo(run.deck, run.params.answer, "L1");
                readYesNo(run.deck, run.params.answer, "L2");
            }
        });
        fs::current_path(start);

        for (const RecordPlace& place : deckPlaces) {
            const std::string record = labelOf(place.record);
            const std::string form = formOf(place.record, place.fields.size());
            for (std::size_t i = 0; i < place.fields.size(); ++i) {
                const FieldMeaning* meaning =
                    deckFieldMeaning(record, static_cast<int>(i) + 1, form);
                ASSERT_NE(meaning, nullptr) << place.record << " value " << i + 1;
                EXPECT_EQ(meaning->form, form) << place.record;
                EXPECT_EQ(meaning->kind, place.fields[i].kind)
                    << place.record << " value " << i + 1;
                seen.insert(record + form);
            }
            // No value of the table beyond those the reader takes.
            EXPECT_EQ(deckFieldMeaning(record, static_cast<int>(place.fields.size()) + 1, form),
                      nullptr)
                << place.record;
        }
        for (const RecordPlace& place : detectorPlaces) {
            const std::string record = "D" + place.record;
            std::size_t count = 0;
            for (const FieldMeaning& meaning : detectorFieldMeanings()) {
                if (meaning.record != record) continue;
                ASSERT_LT(count, place.fields.size()) << record;
                EXPECT_EQ(meaning.kind, place.fields[count].kind) << meaning.name;
                EXPECT_EQ(meaning.field, static_cast<int>(count) + 1) << meaning.name;
                ++count;
            }
            EXPECT_EQ(count, place.fields.size()) << record;
        }
    }
    // The decks between them reach the estimate's records, both forms of M7 and every record
    // of a layer.
    for (const char* record : {"E1", "E3disc", "E5", "M1", "M7b", "M7e", "M21material", "M21count",
                               "M21element", "M37", "M45", "L2"})
        EXPECT_TRUE(seen.count(record)) << record;
}

TEST(FieldMeanings, LabelsAndLookUps)
{
    ASSERT_NE(deckFieldMeaning("M14", 2), nullptr);
    EXPECT_EQ(fieldLabel(*deckFieldMeaning("M14", 2)), "source thickness (um)");
    EXPECT_EQ(fieldLabel(*deckFieldMeaning("M19", 1)),
              "fraction of decays with the exponential profile");
    EXPECT_EQ(deckFieldMeaning("M7", 1, "e")->name, "semiAxisA");
    EXPECT_EQ(deckFieldMeaning("M7", 1)->name, "particleDiameter");
    EXPECT_EQ(deckFieldMeaning("M14", 4), nullptr);
    EXPECT_EQ(deckFieldMeaning("M21", 2)->name, "layerThickness");
    ASSERT_NE(detectorFieldMeaning("detFwhm"), nullptr);
    EXPECT_EQ(fieldLabel(*detectorFieldMeaning("detFwhm")), "detector FWHM (keV)");
    EXPECT_EQ(detectorFieldMeaning("lambda2")->record, "D4");
    EXPECT_EQ(detectorFieldMeaning("lambda2")->field, 2);
    EXPECT_EQ(detectorFieldMeaning("nothing"), nullptr);
}

}  // namespace
