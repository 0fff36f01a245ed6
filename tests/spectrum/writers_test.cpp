// Writing spectra: the N42 document and its round trip, CSV and the results.dat layout, the
// --export files of a whole run and the alphasim-spectrum program.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/wait.h>

#include "common/stop.h"
#include "spectrum/spectrum.h"

#include "support/n42_schema.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

Spectrum measuredExample()
{
    Spectrum s;
    s.format = "chn";
    // The runs of zeros here are what CountedZeroes compresses, and the 2.5 shows that counts need
    // not be whole numbers.
    s.counts = {0, 0, 0, 0, 7, 3, 0, 5, 0, 0, 0, 1, 2.5, 0};
    s.calibration = {-0.5694965, 0.718993, 1.5e-6};
    s.liveTime = 841.42;
    s.realTime = 849.51;
    s.startTime = "2014-01-12T15:12:28";
    s.title = "Filter <A> & B";
    s.remarks = {"first remark", "second \"remark\""};
    s.detectorName = "PIPS 450";
    return s;
}

/// The local names of the elements of `xml` in document order (a small scan, enough for the
/// documents written here).
std::vector<std::string> elementNames(const std::string& xml)
{
    std::vector<std::string> names;
    // The pattern needs a letter right after '<', so closing tags ("</"), the XML declaration
    // ("<?") and comments ("<!") are not collected. The regex is static so it is built once for
    // all calls.
    static const std::regex open(R"(<([A-Za-z][\w:]*))");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), open); it != std::sregex_iterator();
         ++it)
        names.push_back((*it)[1]);
    return names;
}

/// True when `names` holds `order` as a subsequence.
bool inOrder(const std::vector<std::string>& names, const std::vector<std::string>& order)
{
    // Greedy match: `next` advances only when the current name equals the wanted one. A name
    // repeated in `order` (such as "Remark") therefore needs its own later occurrence in `names`.
    // For example, names {A, Remark, B, Remark} hold {Remark, Remark}, but {A, Remark, B} do not.
    std::size_t next = 0;
    for (const auto& n : names)
        if (next < order.size() && n == order[next]) ++next;
    return next == order.size();
}

TEST(SpectrumN42Writer, RoundTripsCountsEnergiesAndTimes)
{
    const Spectrum s = measuredExample();
    // Writes the spectrum to N42 text and reads it straight back from memory; no file is created.
    const Spectrum back = readSpectrumBytes(n42Text(s), "round.n42");
    // The read-back reports the format it was read from, not the "chn" of the source, so `format`
    // is the one field that is not carried over.
    EXPECT_EQ(back.format, "n42");
    EXPECT_EQ(back.counts, s.counts);
    // Exact equality of doubles: the writer must print every coefficient with enough digits to
    // restore the same value.
    EXPECT_EQ(back.calibration, s.calibration);
    // `k` runs up to and including counts.size(), so the upper edge of the last channel is
    // compared as well as every lower edge.
    for (std::size_t k = 0; k <= s.counts.size(); ++k)
        EXPECT_EQ(channelLowerEdgeKeV(back, static_cast<double>(k)),
                  channelLowerEdgeKeV(s, static_cast<double>(k)));
    EXPECT_EQ(back.liveTime, s.liveTime);
    EXPECT_EQ(back.realTime, s.realTime);
    EXPECT_EQ(back.startTime, s.startTime);
    EXPECT_EQ(back.title, s.title);
    EXPECT_EQ(back.detectorName, s.detectorName);
    EXPECT_EQ(back.remarks, s.remarks);
    // A clean round trip must also leave the reader with nothing to warn about.
    EXPECT_TRUE(back.warnings.empty());
}

TEST(SpectrumN42Writer, FollowsTheElementOrderOfThe2012Schema)
{
    const std::string xml = n42Text(measuredExample());
    // inOrder checks a subsequence, so other elements may appear between these names; only their
    // relative order is tested.
    const auto names = elementNames(xml);
    EXPECT_TRUE(inOrder(names, {"RadInstrumentData",
                                "RadInstrumentDataCreatorName",
                                "RadInstrumentInformation",
                                "RadInstrumentManufacturerName",
                                "RadInstrumentModelName",
                                "RadInstrumentClassCode",
                                "RadInstrumentVersion",
                                "RadInstrumentComponentName",
                                "RadInstrumentComponentVersion",
                                "RadDetectorInformation",
                                "RadDetectorName",
                                "RadDetectorCategoryCode",
                                "RadDetectorKindCode",
                                "EnergyCalibration",
                                "Remark",
                                "CoefficientValues",
                                "RadMeasurement",
                                "Remark",
                                "MeasurementClassCode",
                                "StartDateTime",
                                "RealTimeDuration",
                                "Spectrum",
                                "Remark",
                                "LiveTimeDuration",
                                "ChannelData"}));
    // Remarks come first in their element; the three coefficients are written.
    EXPECT_NE(xml.find("<CoefficientValues>-0.5694965 0.718993 1.5e-06</CoefficientValues>"),
              std::string::npos);
    EXPECT_NE(xml.find("energyCalibrationReference=\"energyCalibration\""), std::string::npos);
    EXPECT_NE(xml.find("<EnergyCalibration id=\"energyCalibration\">"), std::string::npos);
    // The text "lower edge" must appear somewhere in the document, as the coefficients are read by
    // channelLowerEdgeKeV as energies at a channel's lower edge.
    EXPECT_NE(xml.find("lower edge"), std::string::npos);
    EXPECT_NE(xml.find("Filter &lt;A&gt; &amp; B"), std::string::npos);
    EXPECT_NE(xml.find("compressionCode=\"CountedZeroes\">\n        0 4 7 3 0 1 5 0 3 1 2.5 0 1"),
              std::string::npos);
}

// Durations are xsd:duration, whose seconds take no exponent; counts and coefficients are
// xsd:double, whose special values have the schema's spellings. Large and small values alike.
TEST(SpectrumN42Writer, EveryDurationAndNumberInItsSchemaForm)
{
    Spectrum s = measuredExample();
    // 4e5 is a whole number that the shortest form would print as "4e+05". 1.5e-7 must be written
    // out as decimal digits, because the seconds of a duration take no exponent.
    s.liveTime = 4e5;
    s.realTime = 1.5e-7;
    s.counts = {4e5, 1e6, 2.5e20, 0.5, 1e-9, 0, 3};
    s.calibration = {1e-7, 2e5, 0.0};
    const std::string xml = n42Text(s);
    // An empty list means the checker found no value outside its schema form.
    EXPECT_EQ(n42SchemaViolations(xml), std::vector<std::string>{});
    EXPECT_NE(xml.find("<LiveTimeDuration>PT400000S</LiveTimeDuration>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<RealTimeDuration>PT0.00000015S</RealTimeDuration>"), std::string::npos)
        << xml;
    // Large whole counts are written out in full ("400000", "1000000"), and the single zero still
    // becomes the pair "0 1".
    EXPECT_NE(xml.find("400000 1000000 2.5e+20 0.5 1e-09 0 1 3"), std::string::npos) << xml;
    // Reading the document back must restore the same counts and times exactly, despite their
    // changed spelling.
    const Spectrum back = readSpectrumBytes(xml, "large.n42");
    EXPECT_EQ(back.counts, s.counts);
    EXPECT_EQ(back.liveTime, s.liveTime);
    EXPECT_EQ(back.realTime, s.realTime);
    // The checker itself refuses the forms that were written before.
    EXPECT_EQ(n42SchemaViolations(
                  "<LiveTimeDuration>PT4e+05S</LiveTimeDuration><ChannelData>1 inf</ChannelData>"),
              (std::vector<std::string>{"LiveTimeDuration: PT4e+05S", "ChannelData: inf"}));
}

TEST(SpectrumN42Writer, DurationsAreDecimalSeconds)
{
    // xsd:duration allows no exponent: a week's live time is PT604800S, not PT6.048e+05S. Only
    // a time of no measurement, too long to write out, keeps it.
    struct Case {
        double seconds;
        const char* text;
    };
    // The last case, 1e300 seconds, is the one that keeps its exponent, as the comment above
    // allows.
    for (const Case& c :
         {Case{604800.0, "PT604800S"}, Case{500000.0, "PT500000S"}, Case{849.51, "PT849.51S"},
          Case{0.25, "PT0.25S"}, Case{1e-7, "PT0.0000001S"}, Case{1e300, "PT1e+300S"}}) {
        // A minimal spectrum with two counts and no other field set, so only the live time varies
        // from case to case.
        Spectrum s;
        s.counts = {1.0, 2.0};
        s.liveTime = c.seconds;
        const std::string xml = n42Text(s);
        const std::size_t at = xml.find("<LiveTimeDuration>PT");
        ASSERT_NE(at, std::string::npos);
        // 18 is the length of "<LiveTimeDuration>", so `text` starts at "PT" and runs up to the
        // next '<', the closing tag.
        const std::string text = xml.substr(at + 18, xml.find('<', at + 18) - at - 18);
        EXPECT_EQ(text, c.text);
        // Every spelling, including the exponent one, must read back to exactly the same double.
        EXPECT_EQ(readSpectrumBytes(xml, "times.n42").liveTime, c.seconds) << text;
    }
}

TEST(SpectrumN42Writer, ASpectrumWithoutCalibrationStaysWithout)
{
    Spectrum s = measuredExample();
    // The calibration note is cleared too, so the document has neither coefficients nor a note.
    // The reader must then leave the calibration empty rather than invent one.
    s.calibration.clear();
    s.calibrationNote.clear();
    const Spectrum back = readSpectrumBytes(n42Text(s), "plain.n42");
    EXPECT_TRUE(back.calibration.empty());
    EXPECT_EQ(back.counts, s.counts);
}

TEST(SpectrumResultsDat, LayoutOfAlphasim)
{
    Spectrum s;
    s.counts = {0, 12, 3};
    s.calibration = {5.0, 5.0};
    // Each line holds two energies in MeV (width 10, four decimals) and the count (width 8). With
    // c = {5, 5}, the lower edge of channel n is 5 + 5n keV. So channel 1 gives 0.0100, and its
    // centre, 12.5 keV, gives 0.0125.
    EXPECT_EQ(resultsDatText(s), "    0.0050    0.0075       0\n    0.0100    0.0125      12\n    "
                                 "0.0150    0.0175       3\n");
    // Reading results.dat must recover the calibration from the printed energies, hence the
    // tolerance below rather than exact equality.
    const Spectrum back = readSpectrumBytes(resultsDatText(s), "results.dat");
    EXPECT_EQ(back.counts, s.counts);
    EXPECT_NEAR(back.calibration[0], 5.0, 1e-9);
    EXPECT_NEAR(back.calibration[1], 5.0, 1e-9);
}

// Whole runs with --export.

const char* pointSourceDeck(const std::string& nuclide, const std::string& binWidth)
{
    static std::string deck;
    deck = "n\ny\n4.0\nnuclides.xml\n" + nuclide + "\n5.0\nb\n0.0\nn\n0\n1.0 0 0\n" + binWidth +
           "\n0\n1.0 0 0\nn\n0 0\nn\n0 1.0\n0\nn\n10.0\nn\n1.0 2.0\n10.0\n0 "
           "0\n20000\nn\n0\n0.1\nn\n0\nn\n0\n7.9 500\n"
           "0 0\n0\n0\n1\n0\n0\ndet.dat\nsummary.txt\nn\ny\n";
    return deck.c_str();
}

/// A detector without tail and dead layer, with a narrow resolution.
const char* narrowDetector =
    "\"Narrow test detector\"\n9.77\n0.1\n8.0 25.0 90.0\n0 0.5 0.1\n0\n14 28\n300\n";

fs::path preparedFolder(const std::string& tag)
{
    // Each run gets its own folder with the nuclide data and the detector file the deck names
    // (nuclides.xml, det.dat).
    const fs::path folder = makeScratchFolder(tag);
    copyDataFile(folder, "nuclides.xml");
    writeFile(folder, "det.dat", narrowDetector);
    return folder;
}

TEST(SpectrumExport, Pu239LineLandsInTheChannelWhoseN42RangeHoldsIt)
{
    const fs::path folder = preparedFolder("export-pu239");
    const ProgramResult run =
        runProgram(folder, pointSourceDeck("Pu-239", "0.7"), {"--seed", "5", "--export", "n42"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The export notice follows the results.dat notice directly.
    EXPECT_NE(run.out.find("File results.dat written\nFile result.n42 written\n"),
              std::string::npos);
    const Spectrum n42 = readSpectrumFile((folder / "result.n42").string());
    // max_element gives the first channel holding the largest count.
    const auto peak = std::max_element(n42.counts.begin(), n42.counts.end()) - n42.counts.begin();
    const double lower = channelLowerEdgeKeV(n42, static_cast<double>(peak));
    const double upper = channelLowerEdgeKeV(n42, static_cast<double>(peak) + 1.0);
    EXPECT_LE(lower, 5156.6);
    EXPECT_GT(upper, 5156.6);
    // The 5156.6 keV line (71 %) with a 0.1 keV FWHM sits well inside that channel.
    EXPECT_GT(n42.counts[static_cast<std::size_t>(peak)], 0.5 * totalCounts(n42));
    // Round trip: the same counts and energies as results.dat and result.phd of the run.
    const Spectrum dat = readSpectrumFile((folder / "results.dat").string());
    const Spectrum phd = readSpectrumFile((folder / "result.phd").string());
    // All three files of one run must hold identical counts; only their energy encodings differ,
    // compared below with a tolerance.
    EXPECT_EQ(n42.counts, dat.counts);
    EXPECT_EQ(n42.counts, phd.counts);
    for (double k : {0.0, static_cast<double>(peak), static_cast<double>(n42.counts.size())}) {
        EXPECT_NEAR(channelLowerEdgeKeV(dat, k), channelLowerEdgeKeV(n42, k), 1e-3);
        EXPECT_NEAR(channelLowerEdgeKeV(phd, k), channelLowerEdgeKeV(n42, k), 1e-3);
    }
    EXPECT_EQ(n42.calibration, (std::vector<double>{0.7, 0.7, 0.0}));
    // The times are held as optional values; both equal the 20000 decays divided by 1 Bq.
    EXPECT_EQ(*n42.liveTime, 20000.0);
    EXPECT_EQ(*n42.realTime, 20000.0);
    // rfind(start, 0) == 0 is a prefix test, so only the start of each remark must match.
    auto remark = [&](const std::string& start) {
        for (const auto& r : n42.remarks)
            if (r.rfind(start, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(remark("Nuclide: Pu-239"));
    EXPECT_TRUE(remark("Detector: Narrow test detector"));
    EXPECT_TRUE(remark("Seed: "));
    EXPECT_TRUE(remark("Simulated decays: 20000"));
    EXPECT_TRUE(remark("Efficiency"));
    EXPECT_TRUE(remark("Deck: "));
    EXPECT_TRUE(remark("Live time = real time = simulated decays / 1 Bq"));
    fs::remove_all(folder);
}

// 400000 decays: the times (decays / 1 Bq) and the counts of the peak channel are large whole
// numbers, which the shortest form would write with an exponent.
TEST(SpectrumExport, LargeRunsWriteSchemaValidNumbers)
{
    const fs::path folder = preparedFolder("export-large");
    std::string deck = pointSourceDeck("Pu-239", "0.7");
    // Replaces only the first "\n20000\n" (7 characters), the decay count, raising it to 400000.
    deck.replace(deck.find("\n20000\n"), 7, "\n400000\n");
    const ProgramResult run = runProgram(folder, deck, {"--seed", "5", "--export", "n42"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string xml = readFile(folder / "result.n42");
    // The times of 400000 s must be written "PT400000S"; the shortest form would give "PT4e+05S",
    // which the checker refuses.
    EXPECT_EQ(n42SchemaViolations(xml), std::vector<std::string>{});
    EXPECT_NE(xml.find("<RealTimeDuration>PT400000S</RealTimeDuration>"), std::string::npos);
    EXPECT_NE(xml.find("<LiveTimeDuration>PT400000S</LiveTimeDuration>"), std::string::npos);
    fs::remove_all(folder);
}

TEST(SpectrumExport, WithoutTheOptionTheRunIsUnchangedAndWithItOnlyLinesAreAdded)
{
    const fs::path plain = preparedFolder("export-none");
    const fs::path both = preparedFolder("export-both");
    // The same seed in both runs makes their outputs comparable; only the export options differ.
    const ProgramResult a = runProgram(plain, pointSourceDeck("Pu-239", "5"), {"--seed", "9"});
    // The option is accepted both as "--export n42" and as "--export=csv", and repeated options
    // add up.
    const ProgramResult b = runProgram(both, pointSourceDeck("Pu-239", "5"),
                                       {"--seed", "9", "--export", "n42", "--export=csv"});
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    EXPECT_FALSE(fs::exists(plain / "result.n42"));
    EXPECT_FALSE(fs::exists(plain / "result.csv"));
    // maskCpuTime hides the run-dependent timing, so the two outputs can be compared as text. The
    // expected output is the plain one with the two export lines inserted right after the
    // results.dat line.
    std::string expected = maskCpuTime(a.out);
    const std::string after = "File results.dat written\n";
    expected.insert(expected.find(after) + after.size(),
                    "File result.n42 written\nFile result.csv written\n");
    EXPECT_EQ(maskCpuTime(b.out), expected);
    // The export must not change the files a plain run writes.
    EXPECT_EQ(readFile(plain / "results.dat"), readFile(both / "results.dat"));
    EXPECT_EQ(readFile(plain / "result.phd"), readFile(both / "result.phd"));
    const Spectrum csv = readSpectrumFile((both / "result.csv").string());
    const Spectrum n42 = readSpectrumFile((both / "result.n42").string());
    EXPECT_EQ(csv.counts, n42.counts);
    EXPECT_EQ(csv.calibration, n42.calibration);
    fs::remove_all(plain);
    fs::remove_all(both);
}

TEST(SpectrumExport, TheSameSeedGivesTheSameFilesWithAStartTimeOnlyWhenGiven)
{
    // Without --start-time the exports carry no time at all (the wall clock would make every
    // run's files differ); with it, that time, as the n42 schema's xsd:dateTime and the CSV's
    // start line.
    const fs::path first = preparedFolder("export-repeat-1");
    const fs::path second = preparedFolder("export-repeat-2");
    const fs::path timed = preparedFolder("export-timed");
    // A comma-separated list asks for both formats with a single option.
    const std::vector<std::string> args = {"--seed", "9", "--export", "n42,csv"};
    std::vector<std::string> timedArgs = args;
    timedArgs.insert(timedArgs.end(), {"--start-time", "2026-12-18T09:30:00Z"});
    // Three runs with the same seed: two identical, one also given a start time.
    for (const auto& [folder, options] :
         {std::pair{first, args}, std::pair{second, args}, std::pair{timed, timedArgs}}) {
        const ProgramResult run = runProgram(folder, pointSourceDeck("Pu-239", "5"), options);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    for (const char* name : {"result.n42", "result.csv"}) {
        // With the same seed and no start time, the exports are byte for byte the same.
        EXPECT_EQ(readFile(first / name), readFile(second / name)) << name;
        EXPECT_TRUE(readSpectrumFile((first / name).string()).startTime.empty()) << name;
        EXPECT_EQ(readSpectrumFile((timed / name).string()).startTime, "2026-12-18T09:30:00Z")
            << name;
    }
    const std::string xml = readFile(first / "result.n42");
    // Without the option, the element is left out entirely rather than written empty.
    EXPECT_EQ(xml.find("StartDateTime"), std::string::npos);
    EXPECT_EQ(readFile(first / "result.csv").find("start"), std::string::npos);
    const std::string timedXml = readFile(timed / "result.n42");
    EXPECT_NE(timedXml.find("<StartDateTime>2026-12-18T09:30:00Z</StartDateTime>"),
              std::string::npos);
    EXPECT_EQ(n42SchemaViolations(timedXml), std::vector<std::string>{});
    // Everything else is the same as without the option.
    EXPECT_EQ(readFile(first / "results.dat"), readFile(timed / "results.dat"));
    for (const fs::path& folder : {first, second, timed}) fs::remove_all(folder);
}

TEST(SpectrumExport, AStartTimeThatIsNoDateIsACommandLineError)
{
    const fs::path folder = preparedFolder("export-bad-time");
    // Both a word and a well-formed but impossible date (the 30th of February) are refused, so the
    // value is checked as a real calendar date and not only by its shape.
    for (const auto& [value, message] :
         {std::pair<std::string, std::string>{"yesterday", "alphasim: --start-time takes a date "
                                                           "and time such as "
                                                           "2026-12-18T09:30:00Z, not "
                                                           "'yesterday'\n"},
          {"2026-02-30T10:00:00", "alphasim: --start-time takes a date and time such as "
                                  "2026-12-18T09:30:00Z, not '2026-02-30T10:00:00'\n"}}) {
        const ProgramResult r = runProgram(folder, pointSourceDeck("Pu-239", "5"),
                                           {"--export", "n42", "--start-time", value});
        // Status 2 marks a command-line error, and the run stops before writing any export.
        EXPECT_EQ(r.status, 2) << value;
        EXPECT_EQ(r.err, message);
        EXPECT_FALSE(fs::exists(folder / "result.n42"));
    }
    // The option given last with no value gets its own message, also with status 2.
    const ProgramResult missing =
        runProgram(folder, pointSourceDeck("Pu-239", "5"), {"--start-time"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "alphasim: --start-time needs a date and time (e.g. 2026-12-18T09:30:00Z)\n");
    fs::remove_all(folder);
}

TEST(SpectrumExport, UnknownFormatIsACommandLineError)
{
    const fs::path folder = preparedFolder("export-bad");
    // An unknown format name is refused with status 2 and a message naming the accepted formats.
    const ProgramResult r = runProgram(folder, pointSourceDeck("Pu-239", "5"), {"--export", "spe"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--export takes n42 or csv, not 'spe'"), std::string::npos) << r.err;
    fs::remove_all(folder);
}

// alphasim-spectrum.

ProgramResult runSpectrumTool(const std::string& args)
{
    const fs::path folder = makeScratchFolder("spectrum-tool");
    // The tool runs in its own scratch folder, with stdout and stderr redirected into files there.
    // Those files are read and the folder removed before returning.
    const std::string command = "cd '" + folder.string() + "' && '" + ALPHASIM_SPECTRUM_BINARY +
                                "' " + args + " > stdout.txt 2> stderr.txt";
    const int raw = std::system(command.c_str());
    ProgramResult r;
    // A run ended by a signal rather than a normal exit gives -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readFile(folder / "stdout.txt");
    r.err = readFile(folder / "stderr.txt");
    fs::remove_all(folder);
    return r;
}

// The sample spectra live under the fixtures directory given at build time.
const std::string samples = std::string(ALPHASIM_FIXTURES) + "/spectra/";

TEST(SpectrumTool, InfoPrintsKeyValueLines)
{
    const ProgramResult r = runSpectrumTool("info '" + samples + "halfmoonbay.chn'");
    ASSERT_EQ(r.status, 0) << r.err;
    // Each line is searched for anywhere in the output, so other lines may come between them. The
    // calibration is printed with ten decimals.
    for (const char* line :
         {"format: chn\n", "channels: 4096\n", "counts: 683658\n", "live time: 841.42\n",
          "real time: 849.5\n", "start: 2014-01-12T15:12:28\n",
          "calibration: -0.5694964975 0.7189930081 0\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    const ProgramResult none = runSpectrumTool("info '" + samples + "digibase_5min_30_1.spe'");
    // An all-zero calibration is reported as none, with a warning saying why.
    EXPECT_NE(none.out.find("calibration: none\n"), std::string::npos);
    EXPECT_NE(none.out.find("warning: the energy calibration is all zeros"), std::string::npos);
}

TEST(SpectrumTool, InfoPrintsTheRoiReportOfAMeasuredExportAndEveryWarning)
{
    const ProgramResult r = runSpectrumTool("info '" + samples + "real-alpha/4Cal.dat'");
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is compared exactly. The file's ROI report becomes one remark per line.
    EXPECT_EQ(r.out, "format: text\n"
                     "channels: 1024\n"
                     "counts: 53330\n"
                     "live time: 240\n"
                     "real time: 240\n"
                     "start: 2023-06-05T09:20:31\n"
                     "calibration: none\n"
                     "remark: Memory Size: 1024 Chls Conversion Gain: 1024 Adc Offset: 0000 Chls\n"
                     "remark: ROI:01 Beg: 0690 Chn End: 0716 Chn\n"
                     "remark: Ctrd: 709.78 Chn\n"
                     "remark: Fwhm: 4.21 Chn\n"
                     "remark: Gross Integral: 51268 cts Net Integral: 47394 cts\n");
    // The edited copy gets an impossible start date and a gross integral that no longer matches
    // the table.
    const fs::path folder = makeScratchFolder("spectrum-info");
    std::string text = readFile(samples + "real-alpha/4Cal.dat");
    // "Feb 30" is not a date that exists, so the tool reports no start time and a warning instead
    // of failing.
    text.replace(text.find("Jun 05"), 6, "Feb 30");
    // The report now claims 51000 counts, while the channels 690 to 716 still add up to 51268, so
    // the tool warns about the mismatch.
    text.replace(text.find("51268"), 5, "51000");
    writeFile(folder, "edited.dat", text);
    const ProgramResult edited = runSpectrumTool("info '" + (folder / "edited.dat").string() + "'");
    ASSERT_EQ(edited.status, 0) << edited.err;
    EXPECT_NE(edited.out.find("start: none\n"), std::string::npos) << edited.out;
    EXPECT_NE(edited.out.find("\nwarning: the start time \"Feb 30 2023     09:20:31 am\" is not a "
                              "date and time that exists; no start time\n"
                              "warning: ROI:01: the report's gross integral over channels 690 to "
                              "716 is 51000 counts; the table's counts add up to 51268\n"),
              std::string::npos)
        << edited.out;
    fs::remove_all(folder);
}

TEST(SpectrumTool, ConvertWritesByExtensionAndReadsBack)
{
    const fs::path folder = makeScratchFolder("spectrum-convert");
    // The output format is chosen by the extension of the -o file alone.
    for (const char* extension : {".n42", ".csv", ".dat"}) {
        const std::string out = (folder / (std::string("converted") + extension)).string();
        const ProgramResult r =
            runSpectrumTool("convert '" + samples + "halfmoonbay.cnf' -o '" + out + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "File " + out + " written\n");
        const Spectrum back = readSpectrumFile(out);
        const Spectrum original = readSpectrumFile(samples + "halfmoonbay.cnf");
        EXPECT_EQ(back.counts, original.counts) << extension;
        // The energy at channel 1000 must agree to within 0.05 keV after conversion to each
        // format.
        EXPECT_NEAR(channelLowerEdgeKeV(back, 1000.0), channelLowerEdgeKeV(original, 1000.0), 0.05)
            << extension;
    }
    fs::remove_all(folder);
}

TEST(SpectrumTool, PlotDrawsAMeasuredFileOfAnyFormatOnTheEnergyAxis)
{
    const fs::path folder = makeScratchFolder("plot-formats");
    // Plots one file with a second as the measured overlay, on a logarithmic axis; the two come in
    // different formats.
    const std::string command = "cd '" + folder.string() + "' && '" + ALPHASIM_PLOT_BINARY + "' '" +
                                samples + "halfmoonbay.n42' --measured '" + samples +
                                "halfmoonbay.cnf' --log -o both.svg > out.txt 2> err.txt";
    ASSERT_EQ(std::system(command.c_str()), 0) << readFile(folder / "err.txt");
    const std::string svg = readFile(folder / "both.svg");
    EXPECT_NE(svg.find("measured"), std::string::npos);
    // A loose check that a real drawing was written: more than ten lines of SVG.
    EXPECT_EQ(std::count(svg.begin(), svg.end(), '\n') > 10, true);
    const std::string none = "cd '" + folder.string() + "' && '" + ALPHASIM_PLOT_BINARY + "' '" +
                             samples + "SGM102432.spe' -o none.svg > out.txt 2> err.txt";
    // A file without an energy calibration cannot be placed on the energy axis, so the plot fails
    // and says why.
    EXPECT_NE(std::system(none.c_str()), 0);
    EXPECT_NE(readFile(folder / "err.txt").find("no energy calibration"), std::string::npos);
    fs::remove_all(folder);
}

TEST(SpectrumTool, PlotPlacesAFileWithoutCalibrationByTheOneGivenAndRebins)
{
    // The lab's own pulser calibration of the linear amplifier, E = 0.007598 MeV ch + 0.09117 MeV,
    // for a real export that stores none.
    const fs::path folder = makeScratchFolder("plot-calibration");
    auto plot = [&](const std::string& args) {
        const std::string command = "cd '" + folder.string() + "' && '" + ALPHASIM_PLOT_BINARY +
                                    "' '" + samples + "real-alpha/4Cal.dat' " + args +
                                    " -o real.svg > out.txt 2> err.txt";
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    // The pulser calibration from the comment above, in keV: c0 = 91.17 keV and c1 = 7.598 keV per
    // channel. --rebin 4 must show up in the axis label.
    ASSERT_EQ(plot("--calibration 91.17,7.598 --rebin 4"), 0) << readFile(folder / "err.txt");
    const std::string svg = readFile(folder / "real.svg");
    EXPECT_NE(svg.find(">Counts per 4 channels</text>"), std::string::npos);
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // Status 2 marks a malformed command line. Status 1 marks a calibration that is well formed
    // but unusable for this file: 6000 − n keV falls over its 1024 channels.
    const std::vector<Case> refused = {
        {"--calibration 91.17", 2,
         "alphasim-plot: --calibration takes two or three numbers c0,c1[,c2] (keV at the lower "
         "edge of channel n: c0 + c1 n + c2 n^2)\n"},
        {"--calibration 6000,-1", 1,
         "alphasim-plot: " + samples +
             "real-alpha/4Cal.dat: the calibration does not give energies that rise over the "
             "file's 1024 channels\n"},
        {"--rebin 0", 2,
         "alphasim-plot: --rebin takes a whole number of channels from 1 to 1000000\n"},
        {"--measured-calibration 0,1", 2,
         "alphasim-plot: --measured-calibration needs --measured FILE\n"},
    };
    for (const Case& c : refused) {
        // SCOPED_TRACE tags every failure in this pass with the arguments that caused it.
        SCOPED_TRACE(c.args);
        EXPECT_EQ(plot(c.args), c.status);
        // Each refusal must print exactly its message on stderr and nothing else.
        EXPECT_EQ(readFile(folder / "err.txt"), c.message);
    }
    fs::remove_all(folder);
}

TEST(SpectrumTool, BadFileAndBadCommandLine)
{
    const ProgramResult bad = runSpectrumTool("info /nonexistent.chn");
    // A file that cannot be opened is status 1, not a command-line error.
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("ERROR: spectrum file \"/nonexistent.chn\": cannot open it"),
              std::string::npos)
        << bad.err;
    // convert without -o is a command-line error, status 2.
    EXPECT_EQ(runSpectrumTool("convert x").status, 2);
    const ProgramResult extension =
        runSpectrumTool("convert '" + samples + "halfmoonbay.spe' -o out.spe");
    // An unsupported output extension is refused with status 1, and the message lists the accepted
    // extensions.
    EXPECT_EQ(extension.status, 1);
    EXPECT_NE(extension.err.find(".n42, .csv or .dat"), std::string::npos);
}

}  // namespace
