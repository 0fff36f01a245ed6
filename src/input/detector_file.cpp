// detector_file.cpp: the detector description file: eight records, checks and corrections.
#include "input/detector_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/data_files.h"
#include "common/fields.h"
#include "common/stop.h"
#include "input/record_reading.h"

namespace {

constexpr float minimumSlope = 1e-8f;        // keV; the tail slopes are inverted later
constexpr float maxDetectorRadius = 1.0e6f;  // mm

void raiseSlope(const RecordReader& reader, float& lambda, const char* name)
{
    if (lambda < minimumSlope) {
        lambda = minimumSlope;
        readerLine(reader,
                   freeLine("Warning: detector response slope set to minimum value (", name, ")"));
    }
}

void clearNegativeFraction(const RecordReader& reader, float& fraction, const char* name)
{
    if (fraction < 0.0f) {
        readerLine(reader, freeLine("Warning: detector parameter ", name, " < 0, set to zero"));
        fraction = 0.0f;
    }
}

}  // namespace

void readDetectorFile(std::string_view detectorFileName, DetectorParameters& detector,
                      DetectorFile& file, const std::filesystem::path& folder)
{
    file.name = std::string(trimRight(detectorFileName));
    const std::filesystem::path path = pathIn(folder, file.name);
    if (file.stream.is_open()) file.stream.close();
    // Opened through the C library first so that the reason for a failure is known.
    errno = 0;
    std::FILE* probe = std::fopen(path.c_str(), "r");
    if (probe == nullptr) {
        const int reason = errno;
        stopRun("ERROR: cannot open detector file \"" + file.name + "\": " + std::strerror(reason));
    }
    std::fclose(probe);
    file.stream.open(path);
    if (!file.stream.is_open()) {
        stopRun("ERROR: cannot open detector file \"" + file.name + "\": " + std::strerror(errno));
    }
    // The reader starts on the file, keeping where its trace, warnings and lines go.
    file.reader.in = &file.stream;
    file.reader.lineNumber = 0;

    const std::string source = "detector file \"" + file.name + "\"";
    DetectorParameters& d = detector;
    readRecordOrStop(file.reader, source, "1",
                     {textField(d.detectorName, fileNameLength, "detectorName")});
    readRecordOrStop(file.reader, source, "2", {realField(d.detRadius, "detRadius")});
    readRecordOrStop(file.reader, source, "3", {realField(d.detFwhm, "detFwhm")});
    readRecordOrStop(file.reader, source, "4",
                     {realField(d.lambda1, "lambda1"), realField(d.lambda2, "lambda2"),
                      realField(d.lambda3, "lambda3")});
    readRecordOrStop(file.reader, source, "5",
                     {realField(d.totalFraction, "totalFraction"),
                      realField(d.slowFraction, "slowFraction"),
                      realField(d.slowestFraction, "slowestFraction")});
    readRecordOrStop(file.reader, source, "6", {realField(d.detDeadLayer, "detDeadLayer")});
    readRecordOrStop(file.reader, source, "7",
                     {integerField(d.detZ, "detZ"), integerField(d.detA, "detA")});
    readRecordOrStop(file.reader, source, "8", {realField(d.detThick, "detThick")});

    if (d.detFwhm < 0.0f) {
        readerLine(file.reader, freeLine("Warning: detector fwhm negative, set to zero"));
        d.detFwhm = 0.0f;
    }
    if (d.detRadius <= 0.0f) stopRun("Detector radius must be positive");
    // A radius of kilometres is a typing error, and the diameter of one near the float limit
    // would be infinite in the summary file.
    if (d.detRadius > maxDetectorRadius) {
        stopRun("ERROR: " + source + ", record 2 (detRadius): a radius of " +
                freeNumber(d.detRadius) + " mm is no detector's; at most " +
                freeNumber(maxDetectorRadius) + " mm");
    }
    // The detector is one element for the stopping, photon and electron data alike.
    if (d.detZ < 1 || d.detZ > 99 || d.detA < 1) {
        stopRun("ERROR: " + source + ", record 7 (detZ, detA): Z = " + std::to_string(d.detZ) +
                ", A = " + std::to_string(d.detA) +
                " is no element; the detector needs Z from 1 to 99 and A of at least 1");
    }
    if (d.detThick < 0.0f) {
        readerLine(file.reader, freeLine("Warning: detector thickness negative, set to zero"));
        d.detThick = 0.0f;
    }
    raiseSlope(file.reader, d.lambda1, "lambda1");
    raiseSlope(file.reader, d.lambda2, "lambda2");
    raiseSlope(file.reader, d.lambda3, "lambda3");
    clearNegativeFraction(file.reader, d.totalFraction, "totalFraction");
    clearNegativeFraction(file.reader, d.slowFraction, "slowFraction");
    clearNegativeFraction(file.reader, d.slowestFraction, "slowestFraction");
    if (d.detDeadLayer < 0.0f) {
        readerLine(file.reader,
                   freeLine("Warning: detector dead layer thickness < 0, set to zero"));
        d.detDeadLayer = 0.0f;
    }
    // The dead layer is the detector element's layer thickness for the energy-loss code.
    d.detectorElementParameters[11] = d.detDeadLayer;
}

void finishDetectorFile(DetectorParameters& detector, DetectorFile& file)
{
    detector.lambda1 = 1.0f / detector.lambda1;
    detector.lambda2 = 1.0f / detector.lambda2;
    detector.lambda3 = 1.0f / detector.lambda3;
    if (file.stream.is_open()) file.stream.close();
    file.reader.in = nullptr;
}
