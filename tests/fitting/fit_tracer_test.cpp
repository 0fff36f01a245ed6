// Whole fits of a plutonium sample with a Pu-242 tracer: the example's "measured" spectrum,
// made by alphasim with other seeds (101 to 105) than the fit's, a recovery of 0.85, a
// calibration 3 keV high and a flat background, with Poisson counts throughout (see
// examples/fit-plutonium-tracer/README.md). Every activity, the recovery, the calibration
// offset and the background come back within 3 sigma; and the same counts without their
// calibration are fitted from calibration = "auto". A short fit of the same counts ties one
// nuclide to another and finds one that is not there at 0. The polonium example reports its
// activities at the sampling date, Po-210 below its decision threshold.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

#include "fitting/fit_job.h"
#include "spectrum/spectrum.h"

namespace fs = std::filesystem;

namespace {

const fs::path example = fs::path(ALPHASIM_SOURCE_DIR) / "examples" / "fit-plutonium-tracer";

struct Truth {
    const char* name;
    double activity;  // Bq in the sample
};
constexpr Truth truths[] = {
    {"Pu-242", 0.050}, {"Pu-239", 0.020}, {"Pu-240", 0.006}, {"Pu-238", 0.004}, {"Am-241", 0.010}};

double sigmaOf(const NuclideResult& n)
{
    return std::hypot(n.activitySigmaStat.value_or(0.0), n.activitySigmaMc.value_or(0.0));
}

/// Each fitted activity within 3 sigma of the truth, each sigma a sane share of it.
void expectActivities(const FitResult& r)
{
    ASSERT_EQ(r.nuclides.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        const NuclideResult& n = r.nuclides[k];
        EXPECT_EQ(n.name, truths[k].name);
        ASSERT_TRUE(n.activity.has_value()) << n.name;
        EXPECT_FALSE(n.atZero) << n.name;
        if (k == 0) {
            EXPECT_TRUE(n.known);
            // The tracer's, as given (the example's decays over the 136 days from its
            // certificate to the reference date: 3.5e-8 Bq of 373000 years).
            EXPECT_NEAR(*n.activity, 0.050, 1e-7);
            continue;
        }
        const double sigma = sigmaOf(n);
        EXPECT_NEAR(*n.activity, truths[k].activity, 3.0 * sigma) << n.name;
        EXPECT_GT(sigma, 1e-3 * *n.activity) << n.name;
        EXPECT_LT(sigma, 0.3 * *n.activity) << n.name;
    }
}

/// A fresh folder holding the example's deck and detector file, and the files `more`.
fs::path folderWithExample(const std::string& name, std::initializer_list<const char*> more = {})
{
    const fs::path folder = fs::path(testing::TempDir()) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* file : {"deck", "pips450.det"}) fs::copy_file(example / file, folder / file);
    for (const char* file : more) fs::copy_file(example / file, folder / file);
    return folder;
}

/// The example's counts and live time as measured.csv, a table with no calibration at all.
void writeUncalibrated(const fs::path& folder)
{
    const Spectrum measured = readSpectrumFile((example / "measured.n42").string());
    std::ofstream csv(folder / "measured.csv");
    csv << "# live time (s): 500000\nchannel,counts\n";
    for (std::size_t i = 0; i < measured.counts.size(); ++i)
        csv << i << "," << measured.counts[i] << "\n";
}

/// The example's tracer and the four nuclides of the sample, the Pu-240 line left out.
const std::string tracerAndPu239 = R"([[nuclide]]
name = "Pu-242"
activity_Bq = 0.0500
[[nuclide]]
name = "Pu-239"
)";
const std::string pu238AndAm241 = R"([[nuclide]]
name = "Pu-238"
[[nuclide]]
name = "Am-241"
recovery_from = "Pu-242"
)";
const std::string offsetWithin15keV = R"([[parameter]]
energy = "offset"
min = -15.0
max = 15.0
)";

/// Runs `job` with no files written, its notices kept in `notices`.
FitReport runKeepingNotices(FitJob& job, std::vector<std::string>& notices)
{
    job.output.clear();
    job.notice = [&](const std::string& line) { notices.push_back(line); };
    return runFitJob(job);
}

const ParameterResult& parameterNamed(const FitConfig& c, const FitResult& r,
                                      const std::string& name)
{
    for (std::size_t i = 0; i < c.parameters.size(); ++i)
        if (c.parameters[i].name == name) return r.parameters[i];
    throw std::runtime_error("no parameter " + name);
}

TEST(HeavyTracerFit, TheExampleRecoversEveryActivityTheRecoveryTheOffsetAndTheBackground)
{
    FitJob job = fitJobFromFile(example / "fit.toml");
    job.output.clear();
    job.config.threads = 2;
    const FitReport report = runFitJob(job);
    const FitResult& r = report.result;
    expectActivities(r);
    ASSERT_EQ(r.recoveries.size(), 1u);
    EXPECT_EQ(r.recoveries[0].tracer, "Pu-242");
    EXPECT_NEAR(r.recoveries[0].value, 0.85, 3.0 * r.recoveries[0].budget.combined);
    EXPECT_LT(r.recoveries[0].budget.combined, 0.05);
    const ParameterResult& offset = parameterNamed(job.config, r, "offset");
    EXPECT_NEAR(offset.best, -3.0, 3.0 * offset.sigma);
    ASSERT_TRUE(r.background && r.backgroundSigma);
    EXPECT_NEAR(*r.background, 5e-8 * 500000.0,
                3.0 * *r.backgroundSigma);  // counts per keV over the live time
    EXPECT_FALSE(r.backgroundAtZero);
    // The doublets' amplitudes are anticorrelated: the matrix holds them by name.
    const auto at = [&](const std::string& name) {
        return static_cast<std::size_t>(
            std::find(r.correlationNames.begin(), r.correlationNames.end(), name) -
            r.correlationNames.begin());
    };
    ASSERT_EQ(r.correlationNames.size(), job.config.parameters.size() + 6);
    EXPECT_LT(r.correlation[at("Pu-239")][at("Pu-240")], -0.3);
    EXPECT_LT(r.correlation[at("Pu-238")][at("Am-241")], -0.3);
    // Five transports per set of shape values, none for the offset or the FWHM alone.
    EXPECT_EQ(r.transports % 5, 0);
    EXPECT_NE(report.toml.find("\n[[nuclide]]\nname = \"Pu-240\"\nelement = \"Pu\"\nhow = \"traced "
                               "by Pu-242\"\ncounts = "),
              std::string::npos)
        << report.toml;
    EXPECT_NE(report.toml.find("\n[[recovery]]\ntracer = \"Pu-242\"\nelement = \"Pu\"\nvalue = "),
              std::string::npos);
    EXPECT_NE(report.table.find("\nrecovery Pu-242 (Pu) = "), std::string::npos);
    // The example's dates and certificate: activities at the sampling date, the certificate's
    // 1 % in every plutonium activity, and Am-241 with Pu-242's recovery and a warning.
    EXPECT_EQ(r.activities.referenceDate, "2024-01-15");
    EXPECT_EQ(r.activities.countStart, "2024-02-01T09:00:00");
    for (const NuclideResult& n : r.nuclides) {
        ASSERT_TRUE(n.budget.has_value()) << n.name;
        const auto certificate =
            std::find_if(n.budget->components.begin(), n.budget->components.end(),
                         [](const BudgetComponent& b) { return b.name == "certificate"; });
        ASSERT_NE(certificate, n.budget->components.end()) << n.name;
        EXPECT_NEAR(certificate->relative, 0.01, 1e-12) << n.name;
    }
    EXPECT_EQ(r.nuclides[4].how, "recovery of Pu-242 (another element)");
    EXPECT_NE(std::find(report.warnings.begin(), report.warnings.end(),
                        "Am-241 takes the recovery of Pu-242, a tracer of Pu: the chemistry may "
                        "recover Am otherwise"),
              report.warnings.end());
}

TEST(HeavyTracerFit, AFileWithoutCalibrationIsFittedFromAuto)
{
    // The example's counts and live time as a table with no calibration at all.
    const fs::path folder = folderWithExample("tracer-auto");
    writeUncalibrated(folder);
    std::ofstream(folder / "fit.toml") << R"(deck = "deck"
measured = "measured.csv"
calibration = "auto"
window_keV = [4500.0, 5600.0]
decays = 20000
threads = 2
scale = "activity"
background = "flat"
mc_seeds = 0
)" + tracerAndPu239 + "[[nuclide]]\nname = \"Pu-240\"\n" +
                                              pu238AndAm241 + R"([[parameter]]
record = "M14"
field = 2
min = 0.0
max = 0.2
[[parameter]]
detector = "detDeadLayer"
min = 0.01
max = 0.3
[[parameter]]
detector = "detFwhm"
min = 5.0
max = 30.0
)" + offsetWithin15keV + R"([[parameter]]
energy = "gain"
min = 0.98
max = 1.02
)";
    FitJob job = fitJobFromFile(folder / "fit.toml");
    std::vector<std::string> notices;
    const FitReport report = runKeepingNotices(job, notices);
    // The peaks it matched, said as it matched them.
    const auto said = std::find_if(notices.begin(), notices.end(), [](const std::string& n) {
        return n.rfind("note: calibration: peak at channel", 0) == 0;
    });
    ASSERT_NE(said, notices.end());
    EXPECT_NE(said->find("taken as Pu-242 4902.3 keV"), std::string::npos) << *said;
    EXPECT_NE(said->find("taken as Pu-239 5156.6 keV with Pu-240 5168.3 keV"), std::string::npos)
        << *said;
    // The window on the found calibration, corrected by the fitted offset and gain: channel i's
    // lower edge is truly 3600 + 2 i keV.
    const FitResult& r = report.result;
    const ParameterResult& offset = parameterNamed(job.config, r, "offset");
    const ParameterResult& gain = parameterNamed(job.config, r, "gain");
    const MeasuredWindow& w = report.window;
    const double middle = 0.5 * (w.low.front() + w.high.back());
    for (const std::size_t c : {std::size_t{0}, w.low.size() / 2, w.low.size() - 1}) {
        const double corrected = middle + offset.best + gain.best * (w.low[c] - middle);
        // Within 3 keV, or 3 sigma of the corrected energy where the fit knows it less well:
        // the offset shares the energy lost before the detector with the dead layer.
        const double sigma = std::hypot(offset.sigma, gain.sigma * (w.low[c] - middle));
        EXPECT_NEAR(corrected, 3600.0 + 2.0 * static_cast<double>(w.firstChannel + c),
                    std::max(3.0, 3.0 * sigma))
            << c << " sigma " << sigma;
    }
    expectActivities(r);
}

TEST(TracerFit, ATieFollowsItsNuclideAndANuclideNotThereEndsAtZero)
{
    // A response-only fit (the FWHM and the offset) of the example's counts: one transport per
    // nuclide in all. Pu-240 tied to Pu-239 by 0.3 has no amplitude of its own; U-232, whose
    // lines (5320 and 5263 keV) fall between the peaks, is wanted by none of the counts.
    const fs::path folder = folderWithExample("tracer-ties", {"measured.n42"});
    std::ofstream(folder / "fit.toml") << R"(deck = "deck"
measured = "measured.n42"
window_keV = [4500.0, 5600.0]
decays = 20000
threads = 2
scale = "activity"
background = "flat"
mc_seeds = 0
)" + tracerAndPu239 + R"([[nuclide]]
name = "Pu-240"
ratio_to = "Pu-239"
ratio = 0.3
)" + pu238AndAm241 + R"([[nuclide]]
name = "U-232"
[[parameter]]
detector = "detFwhm"
min = 5.0
max = 30.0
)" + offsetWithin15keV;
    FitJob job = fitJobFromFile(folder / "fit.toml");
    job.output.clear();
    const FitReport report = runFitJob(job);
    const FitResult& r = report.result;
    EXPECT_EQ(r.transports, 6);
    EXPECT_EQ(r.correlationNames,
              (std::vector<std::string>{"detFwhm", "offset", "Pu-242", "Pu-239", "Pu-238", "Am-241",
                                        "U-232", "background"}));
    ASSERT_EQ(r.nuclides.size(), 6u);
    const NuclideResult &pu239 = r.nuclides[1], &pu240 = r.nuclides[2], &u232 = r.nuclides[5];
    EXPECT_EQ(pu240.tiedTo, "Pu-239");
    EXPECT_NEAR(*pu240.activity, 0.3 * *pu239.activity, 1e-12 * *pu239.activity);
    EXPECT_NEAR(sigmaOf(pu240), 0.3 * sigmaOf(pu239), 1e-9 * sigmaOf(pu239));
    EXPECT_TRUE(u232.atZero);
    EXPECT_FALSE(u232.noCounts);
    EXPECT_EQ(u232.counts, 0.0);
    EXPECT_EQ(*u232.activity, 0.0);
    EXPECT_GT(u232.countsSigma, 0.0);  // the curvature at 0 still bounds it
    // A nuclide at 0 takes no other value's sigma with it.
    for (const ParameterResult& p : r.parameters) {
        EXPECT_FALSE(p.curvatureFailed);
        EXPECT_TRUE(std::isfinite(p.sigma) && p.sigma > 0.0);
    }
    for (const NuclideResult& n : r.nuclides) {
        if (n.known) continue;
        EXPECT_TRUE(std::isfinite(n.countsSigma) && n.countsSigma > 0.0) << n.name;
    }
    EXPECT_NE(report.table.find("\nPu-240 "), std::string::npos);
    EXPECT_NE(report.table.find("tied: 0.3 x Pu-239\n"), std::string::npos) << report.table;
    EXPECT_NE(report.table.find("efficiency and live time: on the measured source, at 0\n"),
              std::string::npos)
        << report.table;
    EXPECT_NE(
        report.table.find(
            "\nnote: U-232 is at 0: the measured counts want none of it (its sigma is that of the "
            "curvature at 0)\n"),
        std::string::npos);
    EXPECT_NE(report.toml.find("name = \"Pu-240\"\nelement = \"Pu\"\nhow = \"traced by "
                               "Pu-242\"\ncounts = "),
              std::string::npos);
    EXPECT_NE(report.toml.find("ratio_to = \"Pu-239\"\nat_zero = false\n"), std::string::npos)
        << report.toml;
    EXPECT_NE(report.toml.find("name = \"U-232\"\nelement = \"U\"\nhow = \"efficiency and live "
                               "time: on the measured source\"\ncounts = 0.0\n"),
              std::string::npos)
        << report.toml;
}

TEST(TracerFit, AFileWithoutCalibrationGetsOneFromItsPeaksUnasked)
{
    // No key 'calibration' and none in the file: the fit finds one from the peaks, says so, and
    // fits on it (the FWHM alone: one transport per nuclide).
    const fs::path folder = folderWithExample("tracer-uncalibrated");
    writeUncalibrated(folder);
    std::ofstream(folder / "fit.toml") << R"(deck = "deck"
measured = "measured.csv"
window_keV = [4500.0, 5600.0]
decays = 20000
threads = 2
mc_seeds = 0
)" + tracerAndPu239 + "[[nuclide]]\nname = \"Pu-240\"\n" +
                                              pu238AndAm241 + R"([[parameter]]
detector = "detFwhm"
min = 5.0
max = 30.0
)";
    FitJob job = fitJobFromFile(folder / "fit.toml");
    std::vector<std::string> notices;
    const FitReport report = runKeepingNotices(job, notices);
    const auto said = std::find_if(notices.begin(), notices.end(), [](const std::string& n) {
        return n.rfind("note: the measured file has no energy calibration: ", 0) == 0;
    });
    ASSERT_NE(said, notices.end());
    EXPECT_NE(said->find("taken as Pu-242 4902.3 keV"), std::string::npos) << *said;
    // Channel i's lower edge is truly 3600 + 2 i keV. The search gives a start, some keV off
    // (energy offset and gain parameters refine it, as the heavy fit shows); without a search
    // there would be no window at all.
    const MeasuredWindow& w = report.window;
    EXPECT_NEAR(w.low.front(), 3600.0 + 2.0 * static_cast<double>(w.firstChannel), 15.0);
    EXPECT_NEAR(w.low.back(), 3600.0 + 2.0 * static_cast<double>(w.firstChannel + w.low.size() - 1),
                15.0);
    EXPECT_EQ(report.result.nuclides.size(), 5u);
}

TEST(TracerFit, ANuclideTheLibraryLacksIsRefusedBeforeTheFit)
{
    const fs::path folder = folderWithExample("tracer-unknown", {"measured.n42"});
    std::ofstream(folder / "fit.toml")
        << "deck = \"deck\"\nmeasured = \"measured.n42\"\nwindow_keV = [4500.0, 5600.0]\n"
           "[[nuclide]]\nname = \"Pu-999\"\n[[parameter]]\ndetector = \"detFwhm\"\nmin = 5.0\nmax "
           "= 30.0\n";
    FitJob job = fitJobFromFile(folder / "fit.toml");
    job.output.clear();
    try {
        runFitJob(job);
        ADD_FAILURE() << "fitted an unknown nuclide";
    } catch (const FitError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(
                      "fit.toml: nuclide Pu-999: ERROR: nuclide Pu-999 is not in library file ", 0),
                  0u)
            << message;
    }
}

/// The example's sample with U-238 added, whose lines (4198 and 4151 keV) lie below the window.
const std::string withUranium = R"(deck = "deck"
measured = "measured.n42"
window_keV = [4500.0, 5600.0]
decays = 20000
threads = 2
scale = "activity"
background = "flat"
mc_seeds = 0
)" + tracerAndPu239 + "[[nuclide]]\nname = \"Pu-240\"\n" +
                                pu238AndAm241 +
                                R"([[nuclide]]
name = "U-238"
[[parameter]]
detector = "detFwhm"
min = 5.0
max = 30.0
)" + offsetWithin15keV;

TEST(TracerFit, ANuclideTheWindowCannotSeeIsRefusedBeforeTheFit)
{
    const fs::path folder = folderWithExample("tracer-uranium", {"measured.n42"});
    std::ofstream(folder / "fit.toml") << withUranium;
    FitJob job = fitJobFromFile(folder / "fit.toml");
    std::vector<std::string> notices;
    try {
        runKeepingNotices(job, notices);
        ADD_FAILURE() << "fitted U-238";
    } catch (const FitError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "fit.toml: nuclide U-238: its alpha lines (4198.0 keV 79.0 %, 4151.0 keV 20.9 "
                  "%, 4038.0 keV 0.1 %) lie below the window (4500 to 5600 keV), where none of "
                  "its counts can fall; widen key 'window_keV' or leave the nuclide out");
    }
    // Refused before any transport: no decays were chosen, nothing was searched.
    EXPECT_TRUE(std::none_of(notices.begin(), notices.end(),
                             [](const std::string& n) { return n.rfind("decays = ", 0) == 0; }));
}

TEST(TracerFit, AnAmplitudeWithoutCountsInTheWindowLeavesTheOthersTheirSigmas)
{
    // The same fit set up without the check: U-238's simulated spectrum is empty in the window.
    // Its amplitude has no curvature; the others keep theirs, and its note says why it is 0.
    const fs::path folder = folderWithExample("tracer-empty", {"measured.n42"});
    std::ofstream(folder / "fit.toml") << withUranium;
    const FitJob job = fitJobFromFile(folder / "fit.toml");
    FitState state;
    state.config = job.config;
    state.folder = job.folder;
    state.texts = readFitTexts(readWholeFile(folder / "deck", "deck"), folder);
    const Spectrum measured = readSpectrumFile((folder / "measured.n42").string());
    state.window = measuredWindow(measured.counts, measured.calibration, measured.liveTime, 4500.0,
                                  5600.0, "fit.toml");
    const FitResult r = runFit(state);
    ASSERT_EQ(r.nuclides.size(), 6u);
    const NuclideResult& uranium = r.nuclides.back();
    EXPECT_TRUE(uranium.noCounts);
    EXPECT_TRUE(uranium.atZero);
    EXPECT_EQ(uranium.counts, 0.0);
    for (const ParameterResult& p : r.parameters) {
        EXPECT_FALSE(p.curvatureFailed);
        EXPECT_TRUE(std::isfinite(p.sigma) && p.sigma > 0.0);
    }
    for (std::size_t k = 1; k + 1 < r.nuclides.size(); ++k) {
        EXPECT_TRUE(std::isfinite(r.nuclides[k].countsSigma) && r.nuclides[k].countsSigma > 0.0)
            << r.nuclides[k].name;
        EXPECT_NEAR(*r.nuclides[k].activity, truths[k].activity,
                    3.0 * sigmaOf(r.nuclides[k]) + 0.1 * truths[k].activity)
            << r.nuclides[k].name;
    }
    FitReport report;
    report.result = r;
    report.window = state.window;
    EXPECT_NE(fitResultTable(job.config, report)
                  .find("\nnote: U-238 is at 0: its simulated spectrum puts no count in the "
                        "window, so the counts say nothing of it (its lines lie outside the "
                        "window; widen key 'window_keV' or leave it out)\n"),
              std::string::npos);
}

TEST(TracerFit, AutoDecaysGiveEachNuclideItsShareAndAboutTenTimesTheCountsInAll)
{
    // decays = "auto" on the example: each nuclide's decays by its share of the counts, so
    // that the simulated counts are about ten times the measured ones in all (five nuclides
    // given the whole window's worth each made them fifty times as many).
    const fs::path folder = folderWithExample("tracer-auto-decays", {"measured.n42"});
    std::ofstream(folder / "fit.toml") << R"(deck = "deck"
measured = "measured.n42"
window_keV = [4500.0, 5600.0]
threads = 2
scale = "activity"
background = "flat"
mc_seeds = 0
)" + tracerAndPu239 + "[[nuclide]]\nname = \"Pu-240\"\n" +
                                              pu238AndAm241 + R"([[parameter]]
detector = "detFwhm"
min = 5.0
max = 30.0
)";
    FitJob job = fitJobFromFile(folder / "fit.toml");
    std::vector<std::string> notices;
    const FitReport report = runKeepingNotices(job, notices);
    const FitResult& r = report.result;
    const double ratio = r.simulatedCounts / report.window.total;
    EXPECT_GT(ratio, 8.0);
    EXPECT_LT(ratio, 14.0);
    ASSERT_EQ(r.nuclideDecays.size(), 5u);
    // The tracer holds about half the counts, Pu-238 a twentieth: its decays are the most.
    EXPECT_EQ(r.decays, r.nuclideDecays[0]);
    EXPECT_GT(r.nuclideDecays[0], 5 * r.nuclideDecays[3]);
    EXPECT_NE(r.decaysNote.find("auto, per nuclide by its share of the measured counts: the "
                                "simulated counts in the window are about "),
              std::string::npos)
        << r.decaysNote;
    // fit-result.toml gives each [[nuclide]] its decays.
    const std::size_t pu238 = report.toml.find("\nname = \"Pu-238\"\n");
    ASSERT_NE(pu238, std::string::npos);
    EXPECT_EQ(report.toml.find("\ndecays = ", pu238),
              report.toml.find("\ndecays = " + std::to_string(r.nuclideDecays[3]) + "\n", pu238))
        << report.toml;
}

TEST(HeavyTracerFit, AMeasuredBackgroundSpectrumWithItsOwnNoise)
{
    // The example's sample on a detector whose chamber adds a background of its own: a Po-210
    // peak (5304 keV, recoils on the detector) and a slope, drawn into the sample for its live
    // time and, as another Poisson draw, into a blank counted four times as long. Fitted with
    // background = ["measured", "flat"], every activity comes back within 3 sigma.
    const fs::path folder = folderWithExample("tracer-blank");
    Spectrum sample = readSpectrumFile((example / "measured.n42").string());
    const double live = *sample.liveTime;
    Spectrum blank;
    blank.counts.assign(sample.counts.size(), 0.0);
    blank.liveTime = 4.0 * live;
    blank.realTime = 4.0 * live;
    std::uint64_t state = 20260217;
    const auto uniform = [&state] {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return (static_cast<double>(z >> 11) + 0.5) * 0x1.0p-53;
    };
    const auto poisson = [&](double mean) {
        double total = 0.0;
        while (mean > 0.0) {
            const double piece = std::min(mean, 400.0);
            mean -= piece;
            const double limit = std::exp(-piece);
            for (double product = uniform(); product > limit; product *= uniform()) total += 1.0;
        }
        return total;
    };
    for (std::size_t i = 0; i < sample.counts.size(); ++i) {
        // Channel i truly spans [3600 + 2 i, 3602 + 2 i) keV.
        const double e = 3601.0 + 2.0 * static_cast<double>(i);
        const double perSecond =
            1e-4 * std::exp(-0.5 * std::pow((e - 5290.0) / 12.0, 2)) + 4e-8 * (6000.0 - e) / 1000.0;
        sample.counts[i] += poisson(perSecond * live);
        blank.counts[i] = poisson(perSecond * *blank.liveTime);
    }
    writeN42(sample, (folder / "sample.n42").string());
    writeN42(blank, (folder / "blank.n42").string());
    std::ofstream(folder / "fit.toml") << R"(deck = "deck"
measured = "sample.n42"
window_keV = [4500.0, 5600.0]
decays = 20000
threads = 2
scale = "activity"
background = ["measured", "flat"]
background_file = "blank.n42"
mc_seeds = 0
)" + tracerAndPu239 + "[[nuclide]]\nname = \"Pu-240\"\n" +
                                              pu238AndAm241 + R"([[parameter]]
record = "M14"
field = 2
min = 0.0
max = 0.2
[[parameter]]
detector = "detDeadLayer"
min = 0.01
max = 0.3
[[parameter]]
detector = "detFwhm"
min = 5.0
max = 30.0
)" + offsetWithin15keV;
    FitJob job = fitJobFromFile(folder / "fit.toml");
    std::vector<std::string> notices;
    const FitReport report = runKeepingNotices(job, notices);
    const FitResult& r = report.result;
    expectActivities(r);
    ASSERT_TRUE(r.measuredBackground && r.measuredBackgroundSigma);
    double truth = 0.0;  // the background's counts in the window over the sample's live time
    for (std::size_t c = 0; c < report.window.counts.size(); ++c) {
        const double e = 3601.0 + 2.0 * static_cast<double>(report.window.firstChannel + c);
        truth += (1e-4 * std::exp(-0.5 * std::pow((e - 5290.0) / 12.0, 2)) +
                  4e-8 * (6000.0 - e) / 1000.0) *
                 live;
    }
    EXPECT_NEAR(*r.measuredBackground, truth, 3.0 * *r.measuredBackgroundSigma + 0.05 * truth);
    EXPECT_NE(std::find(report.notes.begin(), report.notes.end(),
                        "background \"blank.n42\": channel by channel (the 1024 channels of the "
                        "measured spectrum), times the live-time ratio 0.25 (500000 s / 2e+06 s)"),
              report.notes.end());
    EXPECT_NE(report.table.find("\nbackground_measured = "), std::string::npos);
}

TEST(TracerFit, ThePoloniumExampleReportsPo210BelowItsDecisionThreshold)
{
    // examples/fit-polonium-tracer: activities alone, at the sampling date, with the tracer's
    // certificate; its README gives the truth.
    const fs::path folder = fs::path(ALPHASIM_SOURCE_DIR) / "examples" / "fit-polonium-tracer";
    FitJob job = fitJobFromFile(folder / "fit.toml");
    job.output.clear();
    job.config.threads = 2;
    const FitReport report = runFitJob(job);
    const FitResult& r = report.result;
    ASSERT_EQ(r.nuclides.size(), 3u);
    const NuclideResult &po209 = r.nuclides[0], &po208 = r.nuclides[1], &po210 = r.nuclides[2];
    // The tracer at the reference date: its certificate's 0.0500 Bq, 264 d 8 h of 124 y before.
    EXPECT_NEAR(*po209.activity, 0.05 * std::exp(-std::log(2.0) * 264.333333 / (124 * 365.2422)),
                1e-7);
    EXPECT_NEAR(po209.budget->combined / *po209.activity, 0.02, 1e-4);
    ASSERT_EQ(r.recoveries.size(), 1u);
    EXPECT_NEAR(r.recoveries[0].value, 0.80, 3.0 * r.recoveries[0].budget.combined);
    // Po-208 of the tracer (0.0002 Bq at the certificate's date, 2.898 y), detected.
    EXPECT_NEAR(*po208.activity, 0.000168, 3.0 * po208.budget->combined);
    EXPECT_TRUE(po208.detected);
    // Po-210: 2e-5 Bq, about one count: not detected, its truth below the detection limit.
    ASSERT_TRUE(po210.limits && po210.limits->limit);
    EXPECT_FALSE(po210.detected);
    EXPECT_LT(0.00002, *po210.limits->limit);
    EXPECT_GT(po210.limits->threshold, 0.0);
    EXPECT_LT(po210.limits->threshold, *po210.limits->limit);
    EXPECT_NE(report.table.find("note: Po-210 is not detected: "), std::string::npos);
    EXPECT_NE(report.html.find("no: below the decision threshold"), std::string::npos);
    EXPECT_EQ(r.activities.countStart, "2024-03-01T10:00:00");
    EXPECT_EQ(r.activities.referenceDate, "2024-02-20T08:00:00");
    EXPECT_EQ(r.transports, 12);  // one per nuclide, and three refits
}

}  // namespace
