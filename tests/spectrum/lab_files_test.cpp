// Measured files as alpha labs have them: real ASCII exports of an MCA with their ROI report, one
// count per line with a "#" trailer and its .spa_par calibration, a ComTec .asc with its .mcd
// report beside it, and the start dates they give.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/stop.h"
#include "spectrum/readers.h"
#include "spectrum/spectrum.h"

#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

// realAlpha holds the real exports read by the first two tests; labLayouts holds the small files
// of the other layouts together with their side files.
const std::string realAlpha = std::string(ALPHASIM_FIXTURES) + "/spectra/real-alpha/";
const std::string labLayouts = std::string(ALPHASIM_FIXTURES) + "/spectra/lab-layouts/";

// Reads a whole file in binary mode so its CRLF line ends stay as written; the side-file test
// copies the fixtures into a scratch folder with it.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// The channel with the most counts among channels first to last.
std::size_t peakChannel(const Spectrum& s, std::size_t first, std::size_t last)
{
    // last is inclusive, hence the + 1, and must be a valid index of counts. std::max_element
    // returns the first of several equal maxima, so a tie gives the lowest channel.
    return static_cast<std::size_t>(
        std::max_element(s.counts.begin() + static_cast<std::ptrdiff_t>(first),
                         s.counts.begin() + static_cast<std::ptrdiff_t>(last) + 1) -
        s.counts.begin());
}

// The header line of the 1024-channel exports as the reader keeps it; every real sample's remarks
// begin with it.
const std::string memorySize = "Memory Size: 1024 Chls Conversion Gain: 1024 Adc Offset: 0000 Chls";

// One real export and what reading it must give: the sum of its counts, its real time, its start
// as ISO text and its remarks in order.
struct RealSample {
    const char* file;
    double counts, realTime;
    const char* start;
    std::vector<std::string> remarks;
};

TEST(LabFiles, RealAsciiExportsReadWithTheirTimesStartAndRoiReport)
{
    // Sums of the count column and the times and starts of the first lines (README.md).
    const std::vector<RealSample> samples = {
        {"3Cal.dat", 52949, 241, "2023-06-05T09:12:02", {memorySize}},
        {"4Cal.dat",
         53330,
         240,
         "2023-06-05T09:20:31",
         {memorySize, "ROI:01 Beg: 0690 Chn End: 0716 Chn", "Ctrd: 709.78 Chn", "Fwhm: 4.21 Chn",
          "Gross Integral: 51268 cts Net Integral: 47394 cts"}},
        {"Prateleira_8_s_vacuo.dat",
         49182,
         240,
         "2023-06-05T09:57:26",
         {memorySize, "ROI:01 Beg: 0189 Chn End: 0251 Chn", "Ctrd: 224.74 Chn", "Fwhm: 25.98 Chn",
          "Gross Integral: 12204 cts Net Integral: 11070 cts"}},
    };
    for (const RealSample& sample : samples) {
        SCOPED_TRACE(sample.file);
        const Spectrum s = readSpectrumFile(realAlpha + sample.file);
        EXPECT_EQ(s.format, "text");
        EXPECT_EQ(s.counts.size(), 1024u);
        EXPECT_EQ(totalCounts(s), sample.counts);
        EXPECT_EQ(s.liveTime, 240.0);
        EXPECT_EQ(s.realTime, sample.realTime);
        EXPECT_EQ(s.startTime, sample.start);
        EXPECT_TRUE(s.calibration.empty());
        EXPECT_EQ(s.title, "");  // "ID: No spectrum identifier defined"
        // The remarks are the memory-size line followed by the ROI report, one remark per line.
        // Runs of blanks are cut to one: the small export's "ROI:01  Beg" comes back as "ROI:01
        // Beg".
        EXPECT_EQ(s.remarks, sample.remarks);
        // The ROI reports' gross integrals agree with the table: no warning.
        EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();
    }
}

TEST(LabFiles, RealExportsPutTheCountsInTheChannelsOfTheirTable)
{
    // The main Am-241 line where the MCA's own report and the lab's notes place it.
    const Spectrum vacuum = readSpectrumFile(realAlpha + "4Cal.dat");
    EXPECT_EQ(peakChannel(vacuum, 0, 1023), 710u);  // report: centroid 709.78
    // The count at the peak is pinned as well, so a table read one channel off would fail here
    // even if the maximum landed on the same channel.
    EXPECT_EQ(vacuum.counts[710], 9106.0);
    const Spectrum window = readSpectrumFile(realAlpha + "3Cal.dat");
    EXPECT_EQ(peakChannel(window, 440, 458), 451u);  // 5443 keV, on the next line's tail
    EXPECT_EQ(peakChannel(window, 459, 490), 474u);  // 5486 keV
    const Spectrum air = readSpectrumFile(realAlpha + "Prateleira_8_s_vacuo.dat");
    EXPECT_EQ(peakChannel(air, 0, 60), 11u);  // the noise peak of channels 9 to 20
    // This broad peak, about 26 channels at half height in the report, is only required within
    // three channels of the report's centroid.
    EXPECT_NEAR(static_cast<double>(peakChannel(air, 100, 1023)), 224.74, 3.0);
}

/// A small export in the layout of the real ones (CRLF), with the first line and the ROI
/// report given.
std::string asciiExport(const std::string& firstLine, const std::string& report)
{
    // Eight channels laid out as in the real exports: CRLF line ends, an ID line, a header that
    // announces 8 channels, a blank line and the column heading. The cut-short test depends on
    // that announced 8.
    std::string t = firstLine + "\r\nID: Filter 12\r\nMemory Size: 8 Chls  Conversion Gain: 8  "
                                "Adc Offset: 0000 Chls\r\n\r\n Chn    Counts  ROI\r\n";
    // Channels 2 to 4 hold 10 + 40 + 12 = 62, which is the gross integral a report that agrees
    // with the table gives for ROI:01.
    const int counts[8] = {0, 3, 10, 40, 12, 2, 0, 1};
    for (int k = 0; k < 8; ++k) {
        char row[40];
        // Each row is a four-digit channel, the count right-aligned in 9 columns, and an ROI flag
        // where "001" marks channels 2 to 4. Rows are about 20 characters, well inside row[40].
        std::snprintf(row, sizeof row, "%04d %9d  %s\r\n", k, counts[k],
                      k >= 2 && k <= 4 ? "001" : "000");
        t += row;
    }
    // The report follows a blank line after the table; an empty report leaves the export with the
    // table only.
    return t + "\r\n" + report;
}

// The reader takes a live time of 300 s from "Elt" and a real time of 302 s from "Real Time". A pm
// hour gains 12 in the ISO start, so 02:05:09 pm becomes 14:05:09.
const std::string firstLine =
    "Mar 01 2024     02:05:09 pm     Elt: 000300 Seconds.  Real Time: 000302";

TEST(LabFiles, RoiReportThatDisagreesWithTheTableWarns)
{
    struct Case {
        std::string report;
        std::vector<std::string> warnings;
    };
    // Case one matches the table (62) and gives no warning; its net integral is not compared. In
    // case two, ROI:01 claims 64 against 62, ROI:02 agrees (0 + 1 = 1), and ROI:03 lies outside
    // the 8 channels. Each disagreement gives one warning, in the report's order.
    const std::vector<Case> cases = {
        {" ROI:01  Beg: 0002 Chn    End: 0004 Chn\r\n   Gross Integral:   62 cts   Net "
         "Integral:   50 cts\r\n",
         {}},
        {" ROI:01  Beg: 0002 Chn    End: 0004 Chn\r\n   Gross Integral:   64 cts\r\n"
         " ROI:02  Beg: 0006 Chn    End: 0007 Chn\r\n   Gross Integral:   1 cts\r\n"
         " ROI:03  Beg: 0020 Chn    End: 0030 Chn\r\n   Gross Integral:   5 cts\r\n",
         {"ROI:01: the report's gross integral over channels 2 to 4 is 64 counts; the table's "
          "counts add up to 62",
          "ROI:03: the report's channels 20 to 30 are not in the table"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        // Whatever the report says, the counts, the times and the title come from the table, the
        // first line and the ID line alone.
        const Spectrum s = readSpectrumBytes(asciiExport(firstLine, c.report), "small.dat");
        EXPECT_EQ(s.counts, (std::vector<double>{0, 3, 10, 40, 12, 2, 0, 1}));
        EXPECT_EQ(s.liveTime, 300.0);
        EXPECT_EQ(s.realTime, 302.0);
        EXPECT_EQ(s.startTime, "2024-03-01T14:05:09");
        EXPECT_EQ(s.title, "Filter 12");
        EXPECT_EQ(s.remarks.at(1), "ROI:01 Beg: 0002 Chn End: 0004 Chn");
        EXPECT_EQ(s.warnings, c.warnings);
    }
}

TEST(LabFiles, ExportCutShortOfItsAnnouncedChannelsWarns)
{
    std::string text = asciiExport(firstLine, "");
    // Cuts the text just before the row of channel 6, leaving rows 0 to 5 and no report. The
    // reader keeps the six rows and warns instead of stopping.
    text.resize(text.find("0006 "));
    const Spectrum s = readSpectrumBytes(text, "cut.dat");
    EXPECT_EQ(s.counts.size(), 6u);
    EXPECT_EQ(s.warnings,
              (std::vector<std::string>{"the header announces 8 channels; the table holds 6"}));
}

TEST(LabFiles, StartTimesThatDoNotExistOrCannotBeReadAreDroppedWithAWarning)
{
    struct Case {
        std::string name, bytes, start, warning;
    };
    // A minimal Spe text whose range line "0 2" is followed by three counts. $DATE_MEA comes last
    // so each case can append its own date line.
    const std::string spe = "$SPEC_ID:\nx\n$MEAS_TIM:\n10 10\n$DATA:\n0 2\n1\n2\n3\n$DATE_MEA:\n";
    // Each case completes the START_TIME line and then gives the data block with its end marker.
    const std::string mca = "<<PMCA SPECTRUM>>\nSTART_TIME - ";
    // A start that cannot be parsed and one that parses but names no real moment get different
    // messages; both drop the start. An hour of 13 with pm cannot be read, while 24:00:00 reads
    // but does not exist. 12 AM is read as midnight.
    const std::vector<Case> cases = {
        {"export, 29 February of a leap year",
         asciiExport("Feb 29 2024     10:00:00 am     Elt: 000010 Seconds.  Real Time: 000010", ""),
         "2024-02-29T10:00:00", ""},
        {"export, 29 February of another year",
         asciiExport("Feb 29 2023     10:00:00 am     Elt: 000010 Seconds.  Real Time: 000010", ""),
         "", "the start time \"Feb 29 2023     10:00:00 am\" is not a date and time that exists"},
        {"export, an hour past 12 pm",
         asciiExport("Jun 05 2023     13:20:31 pm     Elt: 000010 Seconds.  Real Time: 000010", ""),
         "", "the start time \"Jun 05 2023     13:20:31 pm\" cannot be read"},
        {"export, no month",
         asciiExport("Xyz 05 2023  09:20:31 am  Elt: 000010 Real Time: 000010", ""), "",
         "the start time \"Xyz 05 2023  09:20:31 am\" cannot be read"},
        {"table, 1900 was no leap year", "Start time: 1900-02-29 10:00:00\n1\n2\n", "",
         "the start time \"1900-02-29 10:00:00\" is not a date and time that exists"},
        {"table, 2000 was one", "Start time: 2000-02-29T23:59:59\n1\n2\n", "2000-02-29T23:59:59",
         ""},
        {"table, 31 April", "Start time: 2023/04/31 10:00:00\n1\n2\n", "",
         "the start time \"2023/04/31 10:00:00\" is not a date and time that exists"},
        {"Spe, month 13", spe + "13/01/2023 10:00:00\n", "",
         "the start time \"13/01/2023 10:00:00\" is not a date and time that exists"},
        {"Spe, midnight written 12 AM", spe + "12/31/2023 12:00:00 AM\n", "2023-12-31T00:00:00",
         ""},
        {"mca, 24 o'clock", mca + "06/05/2023 24:00:00\n<<DATA>>\n1\n2\n<<END>>\n", "",
         "the start time \"06/05/2023 24:00:00\" is not a date and time that exists"},
        {"mca, words", mca + "yesterday evening\n<<DATA>>\n1\n2\n<<END>>\n", "",
         "the start time \"yesterday evening\" cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Spectrum s = readSpectrumBytes(c.bytes, "dated");
        EXPECT_EQ(s.startTime, c.start);
        if (c.warning.empty()) {
            EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();
        } else {
            // A dropped start gives exactly one warning, the case's message followed by "; no
            // start time".
            EXPECT_EQ(s.warnings, (std::vector<std::string>{c.warning + "; no start time"}));
        }
    }
}

TEST(LabFiles, OneCountPerLineWithATrailerAndItsSpaParCalibration)
{
    // The .spa_par as the acquisition program writes it: "0.000000 1.000000 0 -", then the
    // unit. Offset 0 and slope 1 are its values before any calibration: none, and a note.
    const Spectrum s = readSpectrumFile(labLayouts + "beam.spa");
    EXPECT_EQ(s.counts, (std::vector<double>{0, 0, 1, 4, 17, 29, 31, 22, 9, 2, 0, 0, 3, 0, 1, 0}));
    EXPECT_EQ(s.realTime, 29.374);
    EXPECT_EQ(s.liveTime, 29.275);
    EXPECT_EQ(s.remarks,
              (std::vector<std::string>{"Triggers 237.000 per second", "Events 237.000 per second",
                                        "Computer time 0.000 seconds"}));
    // An offset of 0 and a slope of 1 leave the calibration empty and add a note. The .spa_par is
    // still listed among sideFiles because it was read.
    EXPECT_TRUE(s.calibration.empty());
    EXPECT_EQ(s.notes, (std::vector<std::string>{
                           "side file " + labLayouts +
                           "beam.spa_par: offset 0 and slope 1: the spectrum was never "
                           "calibrated, so it has no calibration"}));
    EXPECT_EQ(s.sideFiles, (std::vector<std::string>{labLayouts + "beam.spa_par"}));
    EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();

    // The same layout with a calibration in it: "3.200000 0.525000 0 -".
    const Spectrum calibrated = readSpectrumFile(labLayouts + "pulser.spa");
    // The lower edge of channel i lies at 3.2 + 0.525·i, so channel 2 starts at 4.25. A
    // calibration that is kept comes with calibrationNote rather than an entry in notes.
    EXPECT_EQ(calibrated.calibration, (std::vector<double>{3.2, 0.525}));
    EXPECT_EQ(calibrated.calibrationNote,
              labLayouts + "pulser.spa_par: offset and slope, read as the energy of the lower "
                           "edge of channel i counted from 0");
    EXPECT_TRUE(calibrated.notes.empty());
    EXPECT_TRUE(calibrated.warnings.empty()) << calibrated.warnings.front();
    // The info text prints the offset and slope on one line in shortest decimal form.
    EXPECT_NE(spectrumInfoText(calibrated).find("calibration: 3.2 0.525\n"), std::string::npos);
}

TEST(LabFiles, ComtecAscTakesStartTimesAndTotalFromItsMcdReport)
{
    // The times and the start to the millisecond come from run7.mcd beside the .asc, which is the
    // only side file listed.
    const Spectrum s = readSpectrumFile(labLayouts + "run7.asc");
    EXPECT_EQ(s.counts.size(), 16u);
    EXPECT_EQ(s.realTime, 109.869);
    EXPECT_EQ(s.liveTime, 109.718);
    EXPECT_EQ(s.startTime, "2026-02-02T14:01:03.271");
    EXPECT_EQ(s.sideFiles, (std::vector<std::string>{labLayouts + "run7.mcd"}));
    EXPECT_TRUE(s.warnings.empty()) << s.warnings.front();  // TOTALSUM and range agree
}

TEST(LabFiles, SideFilesAreLookedForOnlyBesideTheNamedFileAndOnlyAsRegularFiles)
{
    // Each pair tests one rule of the lookup: a report in another folder, a .mcd beside a .txt,
    // upper-case extensions, a FIFO, and a report one byte over the size limit.
    const fs::path folder = makeScratchFolder("side-files");
    const std::string counts = fileBytes(labLayouts + "run7.asc");
    const std::string report = fileBytes(labLayouts + "run7.mcd");
    fs::create_directory(folder / "other");
    writeFile(folder, "alone.asc", counts);
    writeFile(folder / "other", "alone.mcd", report);  // another folder: not the spectrum's
    writeFile(folder, "alone.txt", counts);
    writeFile(folder, "alone.mcd", report);  // beside a .txt: not a ComTec pair
    writeFile(folder, "UPPER.ASC", counts);
    writeFile(folder, "UPPER.MCD", report);
    writeFile(folder, "piped.asc", counts);
    ASSERT_EQ(mkfifo((folder / "piped.mcd").c_str(), 0600), 0);  // would block a read
    writeFile(folder, "huge.asc", counts);
    // One byte over maxSideFileBytes: the report is refused with a warning that names the limit,
    // 1048576 bytes.
    writeFile(folder, "huge.mcd", std::string(maxSideFileBytes + 1, ' '));

    // A .txt does not pair with the .mcd beside it, so it gets no side file and no live time.
    const Spectrum alone = readSpectrumFile((folder / "alone.txt").string());
    EXPECT_TRUE(alone.sideFiles.empty());
    EXPECT_FALSE(alone.liveTime.has_value());
    // Once the neighbouring .mcd is gone, the only alone.mcd left is in the subfolder, which is
    // never searched.
    fs::remove(folder / "alone.mcd");
    EXPECT_TRUE(readSpectrumFile((folder / "alone.asc").string()).sideFiles.empty());

    // Upper-case extensions still pair, and the live time comes from the report.
    const Spectrum upper = readSpectrumFile((folder / "UPPER.ASC").string());
    EXPECT_EQ(upper.sideFiles, (std::vector<std::string>{(folder / "UPPER.MCD").string()}));
    EXPECT_EQ(upper.liveTime, 109.718);

    const Spectrum piped = readSpectrumFile((folder / "piped.asc").string());
    EXPECT_TRUE(piped.sideFiles.empty());
    EXPECT_TRUE(piped.warnings.empty());

    const Spectrum huge = readSpectrumFile((folder / "huge.asc").string());
    EXPECT_TRUE(huge.sideFiles.empty());
    EXPECT_EQ(huge.warnings,
              (std::vector<std::string>{"the side file \"" + (folder / "huge.mcd").string() +
                                        "\" is larger than 1048576 bytes: not used"}));
    fs::remove_all(folder);
}

TEST(LabFiles, SideFilesHandedOverAsBytes)
{
    // Four channels summing to 10; the first case's TOTALSUM of 11 and range of 5 disagree with
    // both the total and the channel count.
    const std::string counts = "1\n2\n3\n4\n";
    struct Case {
        std::string name;
        SideFile side;
        std::vector<double> calibration;
        std::vector<std::string> warnings;
    };
    // The kind of a side file is chosen by its extension, ignoring case (R.MCD is read as a
    // report). MeV is turned into keV, so -0.015625 and 0.00390625 become -15.625 and 3.90625. A
    // calibration is taken from the first line that begins with two numbers. A falling slope, a
    // missing line, or an unread kind gives a warning and no calibration.
    const std::vector<Case> cases = {
        {"report with another total and range",
         {"r.mcd", "range=5\nTOTALSUM: 11\nREALTIME: 2\nLIVETIME: 1.5\nREALTIME: 9\n"},
         {},
         {"side file r.mcd: TOTALSUM 11 differs from the sum of the counts, 10",
          "side file r.mcd: range 5 differs from the number of channels, 4"}},
        {"report with times that are not numbers of seconds",
         {"R.MCD", "REALTIME: soon\nLIVETIME: -1.5\n"},
         {},
         {"side file R.MCD: REALTIME: soon: not a number of zero or more, not used",
          "side file R.MCD: LIVETIME: -1.5: not a number of zero or more, not used"}},
        {"calibration in MeV",
         {"c.spa_par", "Energy [MeV]\n-0.015625 0.00390625\n"},
         {-15.625, 3.90625},
         {}},
        {"calibration without a unit",
         {"c.spa_par", "3 0.5\n"},
         {3.0, 0.5},
         {"side file c.spa_par: no energy unit given: keV taken"}},
        {"the first line that starts with two numbers, whatever follows them",
         {"c.spa_par", "Calibration of 5 June\r\n-1.5 2.25 0 -\r\n7 8 9\r\nEnergy [keV]\r\n"},
         {-1.5, 2.25},
         {}},
        {"offset 0 and slope 1 in MeV are no calibration either",
         {"c.spa_par", "0 1 0 -\nEnergy [MeV]\n"},
         {},
         {}},
        {"calibration that falls",
         {"c.spa_par", "100 -1\nEnergy [keV]\n"},
         {},
         {"side file c.spa_par: offset 100 and slope -1 do not give energies that increase over "
          "the channels: not used"}},
        {"calibration without numbers",
         {"c.spa_par", "Energy [keV]\n"},
         {},
         {"side file c.spa_par: no line of offset and slope: no calibration from it"}},
        {"a kind that is not read",
         {"notes.txt", "REALTIME: 5\n"},
         {},
         {"side file notes.txt: not a kind that is read (.mcd, .spa_par), not used"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Side files passed as bytes are the only ones used; the disk is not searched for a
        // spectrum read from bytes.
        const Spectrum s = readSpectrumBytes(counts, "counts.asc", {c.side});
        EXPECT_EQ(s.counts, (std::vector<double>{1, 2, 3, 4}));
        EXPECT_EQ(s.calibration, c.calibration);
        EXPECT_EQ(s.warnings, c.warnings);
    }
    // Times the file has of its own stay, and the report's that differ are named.
    const Spectrum own =
        readSpectrumBytes("# live time: 7\n1\n2\n", "own.asc", {{"own.mcd", "LIVETIME: 6.5\n"}});
    // The file's own "# live time: 7" wins over the report's 6.5, and one warning names both
    // values.
    EXPECT_EQ(own.liveTime, 7.0);
    EXPECT_EQ(own.warnings,
              (std::vector<std::string>{
                  "side file own.mcd: live time 6.5 s differs from the spectrum's own 7 s, "
                  "which is kept"}));
    // The side files are the caller's: a name inside the report is never opened.
    const Spectrum named =
        readSpectrumBytes(counts, "counts.asc",
                          {{"x.mcd", "datafile=" + labLayouts + "beam.spa_par\nLIVETIME: 1\n"}});
    // The path after datafile= is never opened, so no calibration comes from it, and only the
    // report itself counts as a side file.
    EXPECT_TRUE(named.calibration.empty());
    EXPECT_EQ(named.sideFiles, (std::vector<std::string>{"x.mcd"}));
}

/// The message of the stop that reading `bytes` ends with ("" when it reads).
std::string readError(const std::string& bytes, const std::string& name)
{
    // Only RunError is caught; any other exception passes to the test. A read that succeeds
    // returns "", which fails loudly against an expected message.
    try {
        readSpectrumBytes(bytes, name);
    } catch (const RunError& stop) {
        return stop.text;
    }
    return "";
}

TEST(LabFiles, TableWhoseChannelsStartAbove0KeepsTheMcasNumbers)
{
    // An MCA's export of channels 100 to 103 (a region of a larger spectrum): the counts are
    // stored from 0, the first channel number is kept and shown, and a CSV written without a
    // calibration numbers the channels as the MCA did, so that it reads back the same.
    const Spectrum s =
        readSpectrumBytes("Channel\tCounts\n100\t5\n101\t9\n102\t4\n103\t1\n", "region.txt");
    // The heading line is skipped, and the counts of channels 100 to 103 are stored from index 0
    // while firstChannel keeps 100.
    EXPECT_EQ(s.counts, (std::vector<double>{5, 9, 4, 1}));
    EXPECT_EQ(s.firstChannel, 100);
    EXPECT_NE(spectrumInfoText(s).find("\nfirst channel: 100 (the MCA's number of the first "
                                       "stored channel; the calibration counts the stored "
                                       "channels from 0)\n"),
              std::string::npos)
        << spectrumInfoText(s);
    const std::string csv = csvText(s);
    // A CSV without a calibration numbers its rows from firstChannel, so reading it back gives the
    // same counts and the same first channel.
    EXPECT_NE(csv.find("channel,counts\n100,5\n101,9\n"), std::string::npos) << csv;
    const Spectrum back = readSpectrumBytes(csv, "region.csv");
    EXPECT_EQ(back.counts, s.counts);
    EXPECT_EQ(back.firstChannel, 100);
    // A table from channel 0 says nothing of it.
    const Spectrum zero = readSpectrumBytes("0 5\n1 9\n", "zero.txt");
    // A table that starts at channel 0 gives firstChannel 0, and the info text leaves out the
    // first-channel line.
    EXPECT_EQ(zero.firstChannel, 0);
    EXPECT_EQ(spectrumInfoText(zero).find("first channel"), std::string::npos);
}

TEST(LabFiles, FirstLineGivingTheNumberOfChannelsIsNotACount)
{
    // The first value, 4, equals the number of values after it (7, 0, 2, 5), so it is taken as a
    // channel count, dropped from the counts, and explained in a note.
    const Spectrum s = readSpectrumBytes("4\r\n7\r\n0\r\n2\r\n5\r\n", "counted.txt");
    EXPECT_EQ(s.counts, (std::vector<double>{7, 0, 2, 5}));
    EXPECT_EQ(s.notes, (std::vector<std::string>{
                           "line 1: 4 is the number of channels that follow, not a count"}));
    EXPECT_NE(spectrumInfoText(s).find(
                  "\nnote: line 1: 4 is the number of channels that follow, not a count\n"),
              std::string::npos);
    // A first count that is not the number of the others is a count.
    const Spectrum counts = readSpectrumBytes("3\n7\n0\n2\n5\n", "counts.txt");
    // Here 3 is followed by four values, so it stays as the first count and no note is added.
    EXPECT_EQ(counts.counts, (std::vector<double>{3, 7, 0, 2, 5}));
    EXPECT_TRUE(counts.notes.empty());
}

TEST(LabFiles, DayAndMonthInEitherOrderWhereTheFormatDoesNotFixIt)
{
    struct Case {
        std::string name, bytes, start, warning;
    };
    const std::string table = "1\n2\n3\n";
    // When both numbers are 12 or less and differ, the reader takes month first and warns. A first
    // number above 12 must be the day, equal numbers are not ambiguous, dots mean day first, and a
    // leading year fixes the order. Spe writes month first by format, so no warning is given.
    const std::vector<Case> cases = {
        {"table, both readings exist", "Start time: 03/04/2024 10:00:00\n" + table,
         "2024-03-04T10:00:00",
         "the start date \"03/04/2024\" is read month first, as 2024-03-04; day first it would "
         "be 2024-04-03, and the file does not say which order it writes"},
        {"table, a first number above 12 is the day", "Start time: 25/04/2024 10:00:00\n" + table,
         "2024-04-25T10:00:00", ""},
        {"table, day and month alike", "Start time: 04/04/2024 10:00:00\n" + table,
         "2024-04-04T10:00:00", ""},
        {"table, points between day, month and year", "Start time: 03.04.2024 10:00:00\n" + table,
         "2024-04-03T10:00:00", ""},
        {"table, year first", "Start time: 2024/03/04 10:00:00\n" + table, "2024-03-04T10:00:00",
         ""},
        {"Spe: the format writes month first",
         "$MEAS_TIM:\n10 10\n$DATE_MEA:\n03/04/2024 10:00:00\n$DATA:\n0 2\n1\n2\n3\n",
         "2024-03-04T10:00:00", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Spectrum s = readSpectrumBytes(c.bytes, "dated");
        EXPECT_EQ(s.startTime, c.start);
        EXPECT_EQ(s.warnings,
                  c.warning.empty() ? std::vector<std::string>{} : std::vector{c.warning});
    }
    // A ComTec report's date is no more certain than a table's.
    const Spectrum asc = readSpectrumBytes(
        "1\n2\n", "run.asc",
        {{"run.mcd", "REPORT-FILE from 05/06/2026 14:01:03.271 - 14:02:53.125\n"}});
    // The date in the report header is read month first with the same warning, while the time
    // keeps its milliseconds.
    EXPECT_EQ(asc.startTime, "2026-05-06T14:01:03.271");
    EXPECT_EQ(asc.warnings,
              (std::vector<std::string>{
                  "the start date \"05/06/2026\" is read month first, as 2026-05-06; day first "
                  "it would be 2026-06-05, and the file does not say which order it writes"}));
}

TEST(LabFiles, DecimalCommasAndSummaryLinesAreNamed)
{
    struct Case {
        std::string name, bytes, message;
    };
    // Every stop message here starts with this prefix and quotes the name handed to the reader.
    const std::string head = "ERROR: spectrum file \"table.txt\": ";
    const std::vector<Case> cases = {
        {"tabs between the columns", "0\t1,5\n1\t2,5\n",
         "line 1: \"1,5\" is a number with a comma in it (a decimal comma?); columns separated "
         "by blanks, tabs or commas need a decimal point and no thousands separators (a table "
         "separated by semicolons may use a decimal comma)"},
        {"one column of decimals written with a comma", "0,000\n1,000\n4,000\n",
         "line 1: \"0,000\" is a number with a comma in it (a decimal comma?); columns separated "
         "by blanks, tabs or commas need a decimal point and no thousands separators (a table "
         "separated by semicolons may use a decimal comma)"},
        {"one column, a decimal comma only where the count is not whole", "12,5\n13\n",
         "line 2 holds 1 numbers, the lines of the table before it 2 (is the comma in \"12,5\" a "
         "decimal comma? A table with decimal commas must separate its columns with "
         "semicolons)"},
        {"a total after the counts", "1\n2\n3\nTotal 6\n",
         "line 4: \"Total 6\" after the table looks like a summary line (a name and a number), "
         "not a row of counts; start it with \"#\" to keep it as a comment, or delete it"},
        {"a sum with a colon", "0 1\n1 2\nSum: 3 counts\n",
         "line 3: \"Sum: 3 counts\" after the table looks like a summary line (a name and a "
         "number), not a row of counts; start it with \"#\" to keep it as a comment, or delete "
         "it"},
        {"words after the table", "1\n2\nend of data\n",
         "line 3: \"end of data\" is not a row of numbers like the lines before it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readError(c.bytes, "table.txt"), head + c.message);
    }
    // Semicolons between the columns allow the decimal comma; a commented total is a remark.
    const Spectrum european = readSpectrumBytes("0;1,5\n1;2,5\n# Total 4\n", "table.txt");
    // Semicolons free the comma to be a decimal separator. The "#" line is kept as a remark
    // without its "#" and the blank after it.
    EXPECT_EQ(european.counts, (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(european.remarks, (std::vector<std::string>{"Total 4"}));
}

}  // namespace
