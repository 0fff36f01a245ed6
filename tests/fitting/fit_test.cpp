// The fit: its configuration, the deck edited in memory, the objective, and whole fits of
// synthetic measured spectra whose parameters are known.
#include <cmath>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

#include "fitting/fit.h"
#include "fitting/fit_config.h"
#include "spectrum/spectrum.h"

#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

const std::string head = R"(deck = "deck"
measured = "m.chn"
window_keV = [4800.0, 5600.0]
)";
const std::string minimalConfig = head + R"([[parameter]]
record = "M14"
field = 2
min = 0.0
max = 2.0
)";

TEST(FitConfig, ReadsThePortableKeys)
{
    const FitConfig c = parseFitConfig(minimalConfig + R"(
[[parameter]]
detector = "detDeadLayer"
min = 0.01
max = 1.0
start = 0.1
[[parameter]]
record = "M21"
layer = 2
field = 1
min = 1.0
max = 2.0
)",
                                       "fit.toml");
    EXPECT_EQ(c.deck, "deck");
    EXPECT_FALSE(c.decays.has_value());  // "auto"
    EXPECT_EQ(c.scale, FitScale::free);
    ASSERT_EQ(c.parameters.size(), 3u);
    EXPECT_EQ(c.parameters[0].name, "M14.2");
    EXPECT_EQ(c.parameters[1].name, "detDeadLayer");
    EXPECT_EQ(*c.parameters[1].start, 0.1);
    EXPECT_EQ(c.parameters[2].name, "M21[2].1");
    EXPECT_EQ(c.parameters[0].meaning, "source thickness (um)");
    EXPECT_EQ(c.parameters[1].meaning, "detector dead layer (um)");
    EXPECT_EQ(c.parameters[2].meaning, "layer 2 density (g/cm3)");
}

TEST(FitConfig, ReadsNuclidesTheirTiesTheEnergiesAndTheBackground)
{
    const FitConfig c = parseFitConfig(head + R"(calibration = "auto"
background = "flat"
[[nuclide]]
name = "Pu-242"
activity_Bq = 0.05
[[nuclide]]
name = "Pu-239"
[[nuclide]]
name = "Pu-240"
ratio_to = "Pu-239"
ratio = 0.23
[[parameter]]
energy = "offset"
min = -10.0
max = 10.0
[[parameter]]
energy = "gain"
min = 0.99
max = 1.01
)",
                                       "fit.toml");
    EXPECT_TRUE(c.calibrationAuto);
    EXPECT_EQ(c.background, FitBackground::flat);
    ASSERT_EQ(c.nuclides.size(), 3u);
    EXPECT_EQ(*c.nuclides[0].activity, 0.05);
    EXPECT_FALSE(c.nuclides[1].activity.has_value());
    EXPECT_EQ(c.nuclides[2].ratioTo, "Pu-239");
    EXPECT_EQ(c.nuclides[2].ratio, 0.23);
    ASSERT_EQ(c.parameters.size(), 2u);
    EXPECT_EQ(c.parameters[0].name, "offset");
    EXPECT_EQ(c.parameters[1].name, "gain");
    // Energies act after the transport: neither needs a new one.
    EXPECT_FALSE(changesTransport(c.parameters[0]));
    EXPECT_FALSE(changesTransport(c.parameters[1]));
    EXPECT_EQ(fitNuclideNames(c), (std::vector<std::string>{"Pu-242", "Pu-239", "Pu-240"}));
    // Without [[nuclide]] the deck's own nuclide, as M4 stands.
    EXPECT_EQ(fitNuclideNames(parseFitConfig(minimalConfig, "fit.toml")),
              std::vector<std::string>{""});
}

TEST(FitConfig, MeasuredBackgroundWithOrWithoutTheFlatOne)
{
    for (const char* kinds : {"\"measured\"", "[\"measured\"]", "[\"measured\", \"flat\"]",
                              "[\"flat\", \"measured\"]"}) {
        SCOPED_TRACE(kinds);
        const FitConfig c =
            parseFitConfig(head + "background = " + kinds + "\nbackground_file = \"blank.spe\"\n" +
                               minimalConfig.substr(head.size()),
                           "fit.toml");
        EXPECT_TRUE(c.backgroundMeasured);
        EXPECT_EQ(c.backgroundFile, "blank.spe");
        EXPECT_EQ(c.background, std::string(kinds).find("flat") != std::string::npos
                                    ? FitBackground::flat
                                    : FitBackground::none);
    }
}

TEST(FitConfig, BadConfigurationsNameTheKey)
{
    const std::pair<std::string, std::string> cases[] = {
        {head + "decay = 5\n" + minimalConfig.substr(head.size()), "fit.toml: unknown key 'decay'"},
        {head + "scale = \"fixed\"\n" + minimalConfig.substr(head.size()),
         "fit.toml: key 'scale' must be \"free\" or \"activity\", not \"fixed\""},
        {"deck = \"d\"\nmeasured = \"m\"\nwindow_keV = [5600.0, 4800.0]\n",
         "fit.toml: key 'window_keV': the window must run from a low to a higher energy, both >= "
         "0"},
        {"measured = \"m\"\nwindow_keV = [1.0, 2.0]\n", "fit.toml: key 'deck' is missing"},
        {"deck = \"d\"\nmeasured = \"m\"\nwindow_keV = [1.0, 2.0]\n[[parameter]]\nrecord = "
         "\"M14\"\nfield = 2\nmin = 2.0\nmax = 1.0\n",
         "fit.toml: parameter 1 (M14.2): bounds reversed or empty (min 2, max 1)"},
        {"deck = \"d\"\nmeasured = \"m\"\nwindow_keV = [1.0, 2.0]\n[[parameter]]\ndetector = "
         "\"deadLayer\"\nmin = 0.0\nmax = 1.0\n",
         "fit.toml: parameter 1 key 'detector': unknown detector value 'deadLayer' (detRadius, "
         "detFwhm, lambda1, "
         "lambda2, lambda3, totalFraction, slowFraction, slowestFraction, detDeadLayer, detThick)"},
        {"deck = \"d\"\nmeasured = \"m\"\nwindow_keV = [1.0, 2.0]\n[[parameter]]\nrecord = "
         "\"M21\"\nfield = 2\nmin = 0.0\nmax = 1.0\n",
         "fit.toml: parameter 1: record M21 needs key 'layer' (from 1)"},
        {"deck = \"d\"\nmeasured = \"m\"\nwindow_keV = [1.0, 2.0]\n[[parameter]]\nrecord = "
         "\"14\"\nfield = 2\nmin = 0.0\nmax = 1.0\n",
         "fit.toml: parameter 1 key 'record': '14' is not a deck record label such as \"M14\""},
        {"deck = \"d\"\nmeasured = \"m\"\nwindow_keV = [1.0, 2.0]\n[[parameter]]\nrecord = "
         "\"M14\"\nfield = 2\nmin = 0.0\n",
         "fit.toml: parameter 1 (M14.2) needs keys 'min' and 'max'"},
        {"deck = \"d\"\ndecays = 0\n",
         "fit.toml: key 'decays' must be from 1 to 2000000000, not 0"},
        {"deck = \"d\"\ndecays = \"many\"\n",
         "fit.toml: key 'decays' must be \"auto\" or a whole number of decays"},
        // Detector values only within what the detector file accepts unchanged.
        {"deck = \"d\"\nmeasured = \"m\"\nwindow_keV = [1.0, 2.0]\n[[parameter]]\ndetector = "
         "\"lambda1\"\nmin = 0.0\nmax = 9.0\n",
         "fit.toml: parameter 1 (lambda1) key 'min' = 0: a tail length must be at least 1e-08 keV"},
        {"deck = \"d\"\nmeasured = \"m\"\nwindow_keV = [1.0, 2.0]\n[[parameter]]\ndetector = "
         "\"totalFraction\"\nmin = 0.1\nmax = 1.5\n",
         "fit.toml: parameter 1 (totalFraction) key 'max' = 1.5: the fraction of hits with a tail "
         "must be from 0 to 1"},
        {"deck = \"d\"\nmeasured = \"m\"\nwindow_keV = [1.0, 2.0]\n[[parameter]]\ndetector = "
         "\"detFwhm\"\nmin = -1.0\nmax = 9.0\n",
         "fit.toml: parameter 1 (detFwhm) key 'min' = -1: the FWHM must be at least 0 keV"},
        {"deck = \"d\"\nmeasured = \"m\"\nwindow_keV = [1.0, 2.0]\n[[parameter]]\ndetector = "
         "\"detRadius\"\nmin = 0.0\nmax = 9.0\n",
         "fit.toml: parameter 1 (detRadius) key 'min' = 0: the detector radius must be above 0 and "
         "at most 1e+06 mm"},
        {"deck = [", "fit.toml line 1: "},
        // Nuclides, energies and the background.
        {minimalConfig + "[[nuclide]]\nname = \"Pu-240\"\nratio_to = \"Pu-239\"\nratio = 0.2\n",
         "fit.toml: nuclide 1 (Pu-240) key 'ratio_to': \"Pu-239\" is not a nuclide of the fit"},
        {minimalConfig + "[[nuclide]]\nname = \"Pu-240\"\nratio = 0.2\n",
         "fit.toml: nuclide 1 (Pu-240): 'ratio_to' and 'ratio' go together"},
        {minimalConfig + "[[nuclide]]\nname = \"Pu-239\"\n[[nuclide]]\nname = \"Pu-239\"\n",
         "fit.toml: nuclide 2 (Pu-239) is given twice"},
        {minimalConfig +
             "[[nuclide]]\nname = \"A\"\n[[nuclide]]\nname = \"B\"\nratio_to = \"C\"\nratio = 1.0\n"
             "[[nuclide]]\nname = \"C\"\nratio_to = \"A\"\nratio = 1.0\n",
         "fit.toml: nuclide 2 (B) key 'ratio_to': C is tied itself; tie both to A"},
        {minimalConfig + "[[nuclide]]\nname = \"Pu-242\"\nactivity_Bq = 1.0\n[[nuclide]]\nname = "
                         "\"Pu-236\"\nactivity_Bq = 2.0\n",
         "fit.toml: nuclide 2 (Pu-236) and nuclide 1 (Pu-242) are both tracers of Pu: one tracer "
         "gives the recovery of its element"},
        {minimalConfig + "[[nuclide]]\nname = \"A\"\nactivity_Bq = 0.0\n",
         "fit.toml: nuclide 1 key 'activity_Bq' must be above 0"},
        {minimalConfig + "[[nuclide]]\nactivity_Bq = 1.0\n",
         "fit.toml: nuclide 1 needs key 'name'"},
        {head + "background = \"linear\"\n" + minimalConfig.substr(head.size()),
         "fit.toml: key 'background' must be \"none\", \"flat\", \"measured\" or [\"measured\", "
         "\"flat\"], not \"linear\""},
        {head + "background = \"measured\"\n" + minimalConfig.substr(head.size()),
         "fit.toml: background = \"measured\" needs key 'background_file' (a background spectrum "
         "in any format alphasim-spectrum reads)"},
        {head + "background = \"flat\"\nbackground_file = \"blank.n42\"\n" +
             minimalConfig.substr(head.size()),
         "fit.toml: key 'background_file' is read only with background = \"measured\""},
        {head + "background = [\"flat\", \"flat\"]\n" + minimalConfig.substr(head.size()),
         "fit.toml: key 'background' names \"flat\" twice"},
        {head + "background = [\"none\", \"flat\"]\n" + minimalConfig.substr(head.size()),
         "fit.toml: key 'background' must be \"none\", \"flat\", \"measured\" or [\"measured\", "
         "\"flat\"], not \"none\""},
        {head + "background = []\n" + minimalConfig.substr(head.size()),
         "fit.toml: key 'background' must be \"none\", \"flat\", \"measured\" or [\"measured\", "
         "\"flat\"]"},
        {head + "calibration = \"peaks\"\n" + minimalConfig.substr(head.size()),
         "fit.toml: key 'calibration' must be \"auto\" or [c0, c1] or [c0, c1, c2]"},
        {"deck = \"d\"\nmeasured = \"m\"\nwindow_keV = [1.0, 2.0]\n[[parameter]]\nenergy = "
         "\"gain\"\nmin = 0.0\nmax = 2.0\n",
         "fit.toml: parameter 1 (gain): the bounds of a gain must be above 0"},
        {"deck = \"d\"\nmeasured = \"m\"\nwindow_keV = [1.0, 2.0]\n[[parameter]]\nenergy = "
         "\"offset\"\ndetector = \"detFwhm\"\nmin = 0.0\nmax = 2.0\n",
         "fit.toml: parameter 1 needs one of 'record' (with 'field'), 'detector' or 'energy'"},
    };
    for (const auto& [text, message] : cases) {
        try {
            parseFitConfig(text, "fit.toml");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const FitError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message) << text;
        }
    }
}

TEST(FitObjective, PoissonDevianceByHand)
{
    // 2 [(mu - n) + n ln(n / mu)] per channel, and 2 mu where nothing was measured.
    const double d = poissonDeviance({4.0, 0.0, 10.0}, {2.0, 1.5, 10.0});
    EXPECT_NEAR(d, 2.0 * ((2.0 - 4.0) + 4.0 * std::log(2.0)) + 3.0 + 0.0, 1e-12);
    // A channel the simulation cannot reach costs much, but not infinitely much.
    EXPECT_TRUE(std::isfinite(poissonDeviance({3.0}, {0.0})));
}

TEST(FitObjective, WindowTakesTheChannelsWhoseCentreItHolds)
{
    // 2 keV channels from 1000 keV: channel i spans [1000 + 2i, 1002 + 2i).
    const std::vector<double> counts = {1, 2, 3, 4, 5, 6};
    const MeasuredWindow w =
        measuredWindow(counts, {1000.0, 2.0}, 60.0, 1002.5, 1008.0, "fit.toml");
    EXPECT_EQ(w.firstChannel, 1u);
    ASSERT_EQ(w.counts.size(), 3u);
    EXPECT_EQ(w.low.front(), 1002.0);
    EXPECT_EQ(w.high.back(), 1008.0);
    EXPECT_EQ(w.total, 2.0 + 3.0 + 4.0);
    EXPECT_THROW(measuredWindow(counts, {}, {}, 1000.0, 1008.0, "fit.toml"), FitError);
    EXPECT_THROW(measuredWindow({0, 0, 0}, {1000.0, 2.0}, {}, 1000.0, 1008.0, "fit.toml"),
                 FitError);
    // A window beyond the channels says where they are, and what may mend it.
    try {
        measuredWindow(counts, {1000.0, 2.0}, {}, 5000.0, 6000.0, "fit.toml");
        ADD_FAILURE() << "a window without channels";
    } catch (const FitError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "fit.toml: key 'window_keV' (5000 to 6000 keV) holds no channel of the measured "
                  "spectrum, whose 6 channels span 1000 to 1012 keV by its calibration; check "
                  "that calibration, or let calibration = \"auto\" find one from the peaks");
    }
}

/// A window of `channels` channels of 2 keV from 5000 keV, `counts` in each.
MeasuredWindow windowOf(const std::vector<double>& counts)
{
    MeasuredWindow w;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        w.low.push_back(5000.0 + 2.0 * static_cast<double>(c));
        w.high.push_back(5002.0 + 2.0 * static_cast<double>(c));
    }
    w.counts = counts;
    return w;
}

TEST(FitChecks, CalibrationsAndWindowEdgesThatLookWrongAreWarnedAbout)
{
    std::vector<double> flat(100, 8.0);
    const std::vector<double> calibration = {4000.0, 2.0};
    EXPECT_TRUE(windowWarnings(windowOf(flat), calibration, 1024).empty());
    // A file whose "keV" are channel numbers, and one whose energies span a few keV.
    EXPECT_EQ(windowWarnings(windowOf(flat), {0.0, 1.0}, 8192),
              (std::vector<std::string>{
                  "the calibration is keV = i, 1 keV per channel from 0: are the file's \"keV\" "
                  "its channel numbers? Give its calibration with key 'calibration', or "
                  "calibration = \"auto\""}));
    EXPECT_EQ(windowWarnings(windowOf(flat), {0.0, 0.0055}, 1024),
              (std::vector<std::string>{
                  "the calibration spans only 5.6 keV over the 1024 channels (0.0 to 5.6 keV), "
                  "where an alpha spectrum spans 1 to 20 MeV: are its energies channel numbers, "
                  "or in another unit?"}));
    // Counts that stop at once 30 channels below the window's top, and 25 empty channels at its
    // bottom after which a tail rises slowly: only the first.
    std::vector<double> cut = flat;
    for (std::size_t c = 70; c < 100; ++c) cut[c] = 0.0;
    for (std::size_t c = 0; c < 25; ++c) cut[c] = 0.0;
    for (std::size_t c = 25; c < 28; ++c) cut[c] = 1.0;
    EXPECT_EQ(windowWarnings(windowOf(cut), calibration, 1024),
              (std::vector<std::string>{
                  "the window's top 30 channels (5140.0 to 5200.0 keV) hold no count, though the 3 "
                  "next to them hold 24: the counts stop short there (a converter's level?), and "
                  "the window reaches past them"}));
    // A peak's flank that dies out over some channels, then nothing: no warning.
    std::vector<double> flank(100, 0.0);
    for (std::size_t c = 0; c < 60; ++c) flank[c] = 50.0;
    for (std::size_t c = 60; c < 66; ++c) flank[c] = static_cast<double>(66 - c) / 2.0;
    EXPECT_TRUE(windowWarnings(windowOf(flank), calibration, 1024).empty());
}

TEST(FitChecks, ANuclideWhoseLinesLieBelowTheWindowIsRefused)
{
    const std::string library = std::string(ALPHASIM_SOURCE_DIR) + "/data/nuclides.xml";
    const std::vector<std::vector<AlphaLine>> lines = {libraryAlphaLines("Pu-242", library),
                                                       libraryAlphaLines("U-238", library)};
    try {
        refuseUnseenNuclides(lines, 4500.0, 5600.0, "fit.toml");
        ADD_FAILURE() << "U-238 was not refused";
    } catch (const FitError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "fit.toml: nuclide U-238: its alpha lines (4198.0 keV 79.0 %, 4151.0 keV 20.9 %, "
                  "4038.0 keV 0.1 %) lie below the window (4500 to 5600 keV), where none of its "
                  "counts can fall; widen key 'window_keV' or leave the nuclide out");
    }
    // A line in the window, or one just below it that the resolution lifts in: no refusal.
    EXPECT_NO_THROW(refuseUnseenNuclides(lines, 4100.0, 5600.0, "fit.toml"));
    EXPECT_NO_THROW(
        refuseUnseenNuclides({libraryAlphaLines("U-236", library)}, 4490.0, 5600.0, "fit.toml"));
}

TEST(FitChecks, AMeasuredBackgroundIsPutOnTheWindowsChannels)
{
    Spectrum sample;
    sample.counts.assign(10, 5.0);
    sample.liveTime = 1000.0;
    Spectrum blank;
    blank.counts = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    blank.liveTime = 4000.0;
    // The window of channels 3 to 6 of the sample (1000 + 10 i keV).
    const std::vector<double> calibration = {1000.0, 10.0};
    const MeasuredWindow w =
        measuredWindow(sample.counts, calibration, sample.liveTime, 1030.0, 1070.0, "fit.toml");
    std::string note;
    // The same channels: one by one.
    MeasuredBackground b =
        backgroundOnWindow(w, sample, blank, calibration, "fit.toml", "blank.spe", note);
    EXPECT_EQ(b.counts, (std::vector<double>{3, 4, 5, 6}));
    EXPECT_EQ(b.ratio, 0.25);
    EXPECT_EQ(note, "background \"blank.spe\": channel by channel (the 10 channels of the "
                    "measured spectrum), times the live-time ratio 0.25 (1000 s / 4000 s)");
    // Other channels: by energy, channels of 20 keV from 1025 keV sharing their counts.
    Spectrum coarse = blank;
    coarse.counts = {10, 20, 30, 40};
    coarse.calibration = {1025.0, 20.0};
    b = backgroundOnWindow(w, sample, coarse, calibration, "fit.toml", "coarse.spe", note);
    // [1030, 1040): half of [1025, 1045)'s 10; [1040, 1050): a quarter of it and of the next's
    // 20; [1050, 1060): half of the 20; [1060, 1070): a quarter of 20 and of 30.
    EXPECT_EQ(b.counts, (std::vector<double>{5.0, 7.5, 10.0, 12.5}));
    EXPECT_EQ(note.rfind("background \"coarse.spe\": its 4 channels placed on the window's by "
                         "energy",
                         0),
              0u);
    coarse.calibration.clear();
    EXPECT_THROW(backgroundOnWindow(w, sample, coarse, calibration, "fit.toml", "coarse.spe", note),
                 FitError);
    blank.liveTime.reset();
    try {
        backgroundOnWindow(w, sample, blank, calibration, "fit.toml", "blank.spe", note);
        ADD_FAILURE() << "no live time";
    } catch (const FitError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "fit.toml: key 'background_file': \"blank.spe\" gives no live time; its counts "
                  "are scaled by the ratio of the sample's live time to its own");
    }
}

/// A scratch folder holding the fit fixture (deck, det.dat) and the data files, made the
/// working directory while it lives.
struct FitFolder {
    fs::path folder;
    fs::path previous;
    FitFolder()
    {
        folder = makeScratchFolder("fit");
        for (const char* name : {"deck", "det.dat"})
            fs::copy_file(fs::path(ALPHASIM_FIXTURES) / "fit" / name, folder / name);
        for (const char* name : {"stopping.dat", "photoelAttData.dat", "nuclides.xml"})
            copyDataFile(folder, name);
        previous = fs::current_path();
        fs::current_path(folder);
    }
    ~FitFolder() { fs::current_path(previous); }
};

TEST(FitDeck, ValuesAreReplacedInPlaceAndReadBack)
{
    FitFolder here;
    const FitTexts texts = readFitTexts(readFile("deck"));
    EXPECT_EQ(texts.detectorFileName, "det.dat");
    EXPECT_EQ(texts.libraryFileName, "nuclides.xml");
    FitParameter thickness;
    thickness.record = "M14";
    thickness.field = 2;
    thickness.name = "M14.2";
    FitParameter deadLayer;
    deadLayer.detectorValue = "detDeadLayer";
    deadLayer.name = "detDeadLayer";
    const EditedTexts edited = textsWith(texts, {thickness, deadLayer}, {0.3125, 0.125}, 777);
    const std::string& deck = edited.deck;
    EXPECT_NE(deck.find("\n6.5 0.3125 0          M14"), std::string::npos) << deck;
    EXPECT_NE(deck.find("\n777               M28"), std::string::npos);
    // Nothing else moved.
    std::string back = deck;
    back.replace(back.find("0.3125"), 6, "0.2");
    back.replace(back.find("777 "), 3, "3000");
    EXPECT_EQ(back, texts.deck);
    const std::string& detector = edited.detector;
    EXPECT_NE(detector.find("\n0.125                          6  dead layer"), std::string::npos)
        << detector;

    // Records the deck skips, and fields that are not plain real numbers, are refused.
    FitParameter skipped;
    skipped.record = "M19";
    skipped.field = 1;
    skipped.name = "M19.1";
    EXPECT_NO_THROW(parameterPlace(texts, skipped));  // M19 is read (and checked) even when unused
    skipped.record = "M21";
    skipped.layer = 1;
    skipped.name = "M21[1].1";
    try {
        parameterPlace(texts, skipped);
        ADD_FAILURE();
    } catch (const FitError& e) {
        EXPECT_STREQ(e.what(), "parameter M21[1].1: the deck does not use record M21 of layer 1 "
                               "(its answers skip it)");
    }
    FitParameter count;
    count.record = "M13";
    count.field = 1;
    count.name = "M13.1";
    EXPECT_THROW(parameterPlace(texts, count), FitError);
    count.record = "M14";
    count.field = 4;
    EXPECT_THROW(parameterPlace(texts, count), FitError);
}

// With range_tables the transport takes its energy loss from the range tables: the deposits
// keep their mean within a fraction of a keV of the stepped ones.
TEST(FitDeck, RangeTablesGiveTheSameDeposits)
{
    FitFolder here;
    const FitTexts texts = readFitTexts(readFile("deck"));
    EXPECT_TRUE(
        parseFitConfig(head + "range_tables = true\n" + minimalConfig.substr(head.size()), "f")
            .rangeTables);
    const std::string deck = textsWith(texts, {}, {}, 100000).deck;
    auto mean = [](const Deposits& d) {
        double n = 0.0, sum = 0.0;
        for (std::size_t i = 0; i < d.counts.size(); ++i)
            n += d.counts[i], sum += d.counts[i] * (i + 0.5) * d.binWidth;
        return sum / n;
    };
    const double stepped = mean(simulateDeposits(deck, {}, 3, 2, 0.1, false));
    const double tabled = mean(simulateDeposits(deck, {}, 3, 2, 0.1, true));
    EXPECT_NEAR(tabled, stepped, 0.5);
}

/// A measured-looking spectrum: the simulation at `values` with another seed and many decays,
/// through the response, scaled to `counts` and Poisson-sampled, in 2 keV channels from 0.
std::vector<double> syntheticSpectrum(const FitTexts& texts,
                                      const std::vector<FitParameter>& parameters,
                                      const std::vector<double>& values, double counts,
                                      unsigned sampleSeed)
{
    std::map<std::string, double> detectorValues;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const std::string& name = parameters[i].detectorValue;
        if (!name.empty() && !isResponseValue(name)) detectorValues[name] = values[i];
    }
    const Deposits deposits = simulateDeposits(textsWith(texts, parameters, values, 400000).deck,
                                               detectorValues, 97, 2, 0.1);
    ResponseParameters response = deposits.detectorFileResponse;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (parameters[i].detectorValue == "detFwhm") response.fwhm = values[i];
        if (parameters[i].detectorValue == "lambda2") response.tail2 = values[i];
    }
    std::vector<double> low, high;
    for (int i = 0; i < 3000; ++i) low.push_back(2.0 * i), high.push_back(2.0 * i + 2.0);
    MeasuredWindow all;
    all.low = low;
    all.high = high;
    all.counts.assign(low.size(), 0.0);
    std::vector<double> mu = expectedCounts(deposits, response, all);
    double total = 0.0;
    for (double m : mu) total += m;
    std::mt19937 engine(sampleSeed);
    std::vector<double> spectrum;
    for (double m : mu)
        spectrum.push_back(std::poisson_distribution<long>(m * counts / total)(engine));
    return spectrum;
}

std::vector<FitParameter> threeParameters()
{
    FitParameter thickness;
    thickness.record = "M14";
    thickness.field = 2;
    thickness.name = "M14.2";
    thickness.min = 0.05;
    thickness.max = 0.6;
    FitParameter deadLayer;
    deadLayer.detectorValue = deadLayer.name = "detDeadLayer";
    deadLayer.min = 0.01;
    deadLayer.max = 0.3;
    FitParameter fwhm;
    fwhm.detectorValue = fwhm.name = "detFwhm";
    fwhm.min = 5.0;
    fwhm.max = 30.0;
    return {thickness, deadLayer, fwhm};
}

// The fit finds the source thickness, the dead layer and the FWHM of a spectrum made with
// another seed, each within twice its reported uncertainty, and the uncertainties are of a
// sensible size (neither a thousandth of the range nor a tenth of it).
TEST(FitWhole, RecoversKnownParametersWithinTheirUncertainty)
{
    FitFolder here;
    FitState state;
    state.texts = readFitTexts(readFile("deck"));
    state.config.parameters = threeParameters();
    state.config.decays = 100000;
    state.config.threads = 2;
    state.config.mcSeeds = 2;
    state.config.seed = 5;
    const std::vector<double> truth = {0.25, 0.12, 13.0};
    const std::vector<double> measured =
        syntheticSpectrum(state.texts, state.config.parameters, truth, 40000.0, 11);
    state.window = measuredWindow(measured, {0.0, 2.0}, 1000.0, 4900.0, 5600.0, "test");
    const FitResult r = runFit(state);
    for (std::size_t i = 0; i < truth.size(); ++i) {
        const FitParameter& p = state.config.parameters[i];
        const ParameterResult& q = r.parameters[i];
        EXPECT_LT(std::fabs(q.best - truth[i]), 2.0 * q.sigma)
            << p.name << " " << q.best << " +- " << q.sigma;
        EXPECT_GT(q.sigma, 1e-3 * (p.max - p.min)) << p.name;
        EXPECT_LT(q.sigma, 0.1 * (p.max - p.min)) << p.name;
        EXPECT_FALSE(q.atBound) << p.name;
    }
    EXPECT_GT(r.ndf, 300);
    EXPECT_LT(r.deviance / r.ndf, 2.0);
    EXPECT_EQ(r.stopReason, "converged");
}

// A fit of the FWHM and one tail runs the transport once, and is quick: under a second of
// processor time (wall time would flake while other tests share the cores).
TEST(FitWhole, ResponseOnlyFitRunsTheTransportOnce)
{
    FitFolder here;
    FitState state;
    state.texts = readFitTexts(readFile("deck"));
    FitParameter fwhm;
    fwhm.detectorValue = fwhm.name = "detFwhm";
    fwhm.min = 5.0;
    fwhm.max = 30.0;
    FitParameter tail;
    tail.detectorValue = tail.name = "lambda2";
    tail.min = 5.0;
    tail.max = 80.0;
    state.config.parameters = {fwhm, tail};
    state.config.decays = 100000;
    state.config.threads = 2;
    state.config.mcSeeds = 0;
    const std::vector<double> measured =
        syntheticSpectrum(state.texts, {fwhm, tail}, {18.0, 25.0}, 50000.0, 3);
    state.window = measuredWindow(measured, {0.0, 2.0}, {}, 4900.0, 5600.0, "test");
    const std::clock_t start = std::clock();
    const FitResult r = runFit(state);
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    EXPECT_EQ(r.transports, 1);
    EXPECT_GT(r.evaluations, 5);
#ifdef NDEBUG
    EXPECT_LT(seconds, 1.0);  // an optimised build; the sanitizer build is ten times slower
#else
    (void)seconds;
#endif
    EXPECT_LT(std::fabs(r.parameters[0].best - 18.0), 2.0 * r.parameters[0].sigma + 0.2);
}

// With scale = "activity" the scale is the activity: a spectrum of known live time and activity
// gives it back within its uncertainty, which is about the Poisson one of the window's counts.
TEST(FitWhole, ActivityFromTheLiveTime)
{
    FitFolder here;
    FitState state;
    state.texts = readFitTexts(readFile("deck"));
    FitParameter fwhm;
    fwhm.detectorValue = fwhm.name = "detFwhm";
    fwhm.min = 5.0;
    fwhm.max = 30.0;
    state.config.parameters = {fwhm};
    state.config.decays = 100000;
    state.config.threads = 2;
    state.config.mcSeeds = 2;
    state.config.scale = FitScale::activity;
    // Expected counts = live time x activity x counts per decay; the truth simulation's counts
    // per decay in the window are about 0.2 (the solid angle), so 2000 s at 25 Bq give ~10^4.
    const double liveTime = 2000.0, activity = 25.0;
    const Deposits truth =
        simulateDeposits(textsWith(state.texts, {fwhm}, {15.0}, 400000).deck, {}, 97, 2, 0.1);
    // The same simulation as the synthetic spectrum's (same seed and decays), over all its
    // channels, which is what syntheticSpectrum scales to `counts`.
    MeasuredWindow all;
    for (int i = 0; i < 3000; ++i) all.low.push_back(2.0 * i), all.high.push_back(2.0 * i + 2.0);
    double perDecay = 0.0;
    for (double m : expectedCounts(truth, truth.detectorFileResponse, all))
        perDecay += m / truth.decays;
    const double counts = liveTime * activity * perDecay;
    const std::vector<double> measured = syntheticSpectrum(state.texts, {fwhm}, {15.0}, counts, 21);
    state.window = measuredWindow(measured, {0.0, 2.0}, liveTime, 4900.0, 5600.0, "test");
    const FitResult r = runFit(state);
    ASSERT_TRUE(r.activity.has_value());
    const double sigma = std::hypot(*r.activitySigmaStat, r.activitySigmaMc.value_or(0.0));
    EXPECT_LT(std::fabs(*r.activity - activity), 2.0 * sigma) << *r.activity << " +- " << sigma;
    // The counting part is close to activity / sqrt(counts).
    EXPECT_NEAR(*r.activitySigmaStat, activity / std::sqrt(counts),
                0.3 * activity / std::sqrt(counts));

    state.window.liveTime.reset();
    EXPECT_THROW(runFit(state), FitError);
}

// The reported uncertainties are honest: over fits of several synthetic spectra (each its own
// Poisson sample and its own simulation seed) the best values scatter about as much as the
// fits say. With five fits the sample deviation is known to within about 40 %, so the bounds
// are a factor of 2.5 either way.
TEST(FitWhole, UncertaintiesMatchTheSpreadOverSyntheticSpectra)
{
    FitFolder here;
    const FitTexts texts = readFitTexts(readFile("deck"));
    std::vector<FitParameter> parameters = threeParameters();
    parameters.erase(parameters.begin() + 2);  // the source thickness and the dead layer
    const std::vector<double> truth = {0.25, 0.12};
    std::vector<std::vector<double>> best(truth.size());
    std::vector<double> meanSigma(truth.size(), 0.0);
    const int fits = 5;
    for (int k = 0; k < fits; ++k) {
        FitState state;
        state.texts = texts;
        state.config.parameters = parameters;
        state.config.decays = 50000;
        state.config.threads = 2;
        state.config.mcSeeds = 1;
        state.config.seed = 100 + 10 * static_cast<std::uint32_t>(k);
        const std::vector<double> measured =
            syntheticSpectrum(texts, parameters, truth, 20000.0, 50 + k);
        state.window = measuredWindow(measured, {0.0, 2.0}, {}, 4900.0, 5600.0, "test");
        const FitResult r = runFit(state);
        for (std::size_t i = 0; i < truth.size(); ++i) {
            best[i].push_back(r.parameters[i].best);
            meanSigma[i] += r.parameters[i].sigma / fits;
        }
    }
    for (std::size_t i = 0; i < truth.size(); ++i) {
        double mean = 0.0, ss = 0.0;
        for (double b : best[i]) mean += b / fits;
        for (double b : best[i]) ss += (b - mean) * (b - mean);
        const double spread = std::sqrt(ss / (fits - 1));
        EXPECT_GT(spread, meanSigma[i] / 2.5)
            << parameters[i].name << " spread " << spread << " sigma " << meanSigma[i];
        EXPECT_LT(spread, meanSigma[i] * 2.5)
            << parameters[i].name << " spread " << spread << " sigma " << meanSigma[i];
    }
}

}  // namespace

namespace {

/// A folder with a deck of a single alpha line of 5000 keV from a thin source straight onto a
/// detector without dead layer, so that every hit deposits the line's energy, and a detector
/// file with the given resolution and tail; the deck's own files are found through the folder.
FitState lineProblem(const std::string& tag, const std::string& fwhm, const std::string& tails,
                     const std::vector<std::pair<std::string, std::string>>& edits = {},
                     const std::string& lengths = "8.0 25.0 90.0")
{
    const fs::path folder = makeScratchFolder(tag);
    std::string deck = readFile(fs::path(ALPHASIM_FIXTURES) / "fit" / "deck");
    deck.replace(deck.find("Am-241 "), 7, "dummy  ");
    deck.replace(deck.find("5.486 "), 6, "5.0   ");
    deck.replace(deck.find("6.5 0.2 0 "), 10, "6.5 0 0   ");
    for (const auto& [from, to] : edits) deck.replace(deck.find(from), from.size(), to);
    writeFile(folder, "deck", deck);
    writeFile(folder, "det.dat",
              "\"line\"\n9.77\n" + fwhm + "\n" + lengths + "\n" + tails + "\n0\n14 28\n300\n");
    FitState state;
    state.folder = folder;
    state.texts = readFitTexts(readFile(folder / "deck"), folder);
    state.config.decays = 20000;
    state.config.threads = 2;
    state.config.mcSeeds = 0;
    return state;
}

/// Channels of 1 keV from `low` to `high` keV with Poisson counts of `expected(a, b)` each.
template <typename Expected>
MeasuredWindow drawnWindow(double low, double high, unsigned seed, Expected expected)
{
    std::mt19937 engine(seed);
    std::vector<double> counts;
    for (double a = low; a < high; a += 1.0)
        counts.push_back(std::poisson_distribution<long>(expected(a, a + 1.0))(engine));
    return measuredWindow(counts, {low, 1.0}, {}, low, high, "test");
}

FitParameter detectorParameter(const std::string& name, double min, double max)
{
    FitParameter p;
    p.detectorValue = p.name = name;
    p.min = min;
    p.max = max;
    return p;
}

double normalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// The covariance against a case whose answer is known: the width of a Gaussian line from N
// counts has the standard deviation sigma / sqrt(2 N), so the FWHM's is FWHM / sqrt(2 N). The
// line is drawn here from its closed form, not by the simulation.
TEST(FitWhole, UncertaintyOfALineWidthIsTheClosedForm)
{
    FitState state =
        lineProblem("fit-line-width", "25.0", "0 0.5 0.1");  // the search starts 5 keV off
    state.config.parameters = {detectorParameter("detFwhm", 10.0, 30.0)};
    const double counts = 20000.0, fwhm = 20.0, sigma = fwhm / 2.355, centre = 5000.05;
    state.window = drawnWindow(4900.0, 5100.0, 17, [&](double a, double b) {
        return counts * (normalCdf((b - centre) / sigma) - normalCdf((a - centre) / sigma));
    });
    const FitResult r = runFit(state);
    const double expected = fwhm / std::sqrt(2.0 * counts);
    EXPECT_NEAR(r.parameters[0].sigmaStat, expected, 0.05 * expected);
    EXPECT_LT(std::fabs(r.parameters[0].best - fwhm), 4.0 * expected) << r.parameters[0].best;
    EXPECT_EQ(r.transports, 1);
}

// A spectrum drawn event by event from a Gaussian and, for 40 % of the events, an exponential
// tail of 30 keV below it, with the standard library's generators: the fit finds the FWHM and
// the tail length within three standard deviations, which are of a sensible size, and the
// deviance is what a correct model gives. Once with the tail length fitted, once with it taken
// from the detector file (where a length read as a slope would leave no tail at all).
TEST(FitWhole, RecoversAResponseDrawnIndependently)
{
    const double fwhm = 15.0, tail = 30.0, fraction = 0.4, centre = 5000.05;
    std::mt19937 engine(31);
    std::normal_distribution<double> gaussian(0.0, fwhm / 2.355);
    std::exponential_distribution<double> exponential(1.0 / tail);
    std::bernoulli_distribution tailed(fraction);
    std::vector<double> counts(400, 0.0);  // 1 keV channels from 4700 keV
    for (int event = 0; event < 50000; ++event) {
        const double e = centre + gaussian(engine) - (tailed(engine) ? exponential(engine) : 0.0);
        const double channel = std::floor(e - 4700.0);
        if (channel >= 0.0 && channel < 400.0) counts[static_cast<std::size_t>(channel)] += 1.0;
    }
    for (const bool fitTail : {true, false}) {
        FitState state = lineProblem("fit-drawn-response", "20.0", "0.4 0 0", {},
                                     fitTail ? "8 25 90" : "8 30 90");
        state.config.parameters = {detectorParameter("detFwhm", 5.0, 40.0)};
        if (fitTail) state.config.parameters.push_back(detectorParameter("lambda2", 5.0, 100.0));
        state.window = measuredWindow(counts, {4700.0, 1.0}, {}, 4700.0, 5100.0, "test");
        const FitResult r = runFit(state);
        const double truth[] = {fwhm, tail};
        for (std::size_t i = 0; i < r.parameters.size(); ++i) {
            const ParameterResult& p = r.parameters[i];
            EXPECT_LT(std::fabs(p.best - truth[i]), 3.0 * p.sigma)
                << state.config.parameters[i].name << " " << p.best;
            EXPECT_GT(p.sigma, 1e-3 * truth[i]);
            EXPECT_LT(p.sigma, 0.3 * truth[i]);
        }
        EXPECT_LT(std::fabs(r.deviance - r.goodness.expected), 3.0 * r.goodness.sd) << r.deviance;
        EXPECT_GT(r.goodness.pValue, 0.001);
    }
}

// With emission into the cone only, every decay's alpha heads for the detector, and a hit stands
// for the cone's share of the decays. A point source on the axis, 8 mm below a detector of
// 9.77 mm radius, sees it in a share (1 - cos theta) / 2 of the sphere; a spectrum of known live
// time and activity, drawn with that efficiency, gives the same activity with the cone as
// without it, each within three standard deviations of the truth.
TEST(FitWhole, ConeEmissionGivesTheActivityOfTheSource)
{
    const double height = 8.0, radius = 9.77, activity = 40.0, liveTime = 500.0, fwhm = 20.0,
                 centre = 5000.05;
    const double efficiency = 0.5 * (1.0 - height / std::sqrt(height * height + radius * radius));
    const double counts = activity * liveTime * efficiency;
    for (const char* cone : {"n     ", "y     "}) {
        FitState state =
            lineProblem(std::string("fit-cone-") + cone[0], "20.0", "0 0.5 0.1",
                        {{"y                  M22", "n                  M22"},
                         {"n                  M29", std::string(cone) + "             M29"}});
        state.config.parameters = {detectorParameter("detFwhm", 10.0, 30.0)};
        state.config.scale = FitScale::activity;
        state.window = drawnWindow(4900.0, 5100.0, 23, [&](double a, double b) {
            const double sigma = fwhm / 2.355;
            return counts * (normalCdf((b - centre) / sigma) - normalCdf((a - centre) / sigma));
        });
        state.window.liveTime = liveTime;
        const FitResult r = runFit(state);
        const double sigma = std::hypot(*r.activitySigmaStat, r.activitySigmaMc.value_or(0.0));
        EXPECT_LT(std::fabs(*r.activity - activity), 3.0 * sigma)
            << "M29 " << cone[0] << ": " << *r.activity;
        EXPECT_NEAR(r.efficiency, efficiency, 4.0 * std::sqrt(efficiency / 20000.0))
            << "M29 " << cone[0];
    }
}

// decays = "auto": a short simulation at the start values, then enough decays that the
// simulated counts in the window are ten times the measured ones; with a cap below that, the
// cap, and a note that says how far it got.
TEST(FitWhole, AutoDecaysGiveTenTimesTheMeasuredCounts)
{
    for (const int cap : {10000000, 200000}) {
        FitState state = lineProblem("fit-auto-decays", "20.0", "0 0.5 0.1");
        state.config.decays.reset();
        state.config.maxDecays = cap;
        state.config.parameters = {detectorParameter("detFwhm", 10.0, 30.0)};
        state.window = drawnWindow(4900.0, 5100.0, 5, [&](double a, double b) {
            return 20000.0 * (normalCdf((b - 5000.05) / 8.5) - normalCdf((a - 5000.05) / 8.5));
        });
        const FitResult r = runFit(state);
        if (cap > 1000000) {
            EXPECT_GE(r.simulatedCounts, 10.0 * state.window.total);
            EXPECT_LT(r.simulatedCounts,
                      11.0 * state.window.total);  // rounded up to two figures only
            EXPECT_EQ(
                r.decaysNote,
                "auto: the simulated counts in the window are at least 10 times the measured ones");
        } else {
            EXPECT_EQ(r.decays, cap);
            EXPECT_EQ(
                r.decaysNote.rfind(
                    "auto, capped by max_decays: the simulated counts in the window are about ", 0),
                0u)
                << r.decaysNote;
        }
        EXPECT_EQ(r.transports,
                  2);  // the choice, then the fit's one transport (the FWHM acts on the response)
    }
}

}  // namespace
