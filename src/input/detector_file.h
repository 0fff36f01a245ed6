// detector_file.h: the detector description file named in the input deck.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/records.h"
#include "common/run_parameters.h"

/// The detector file while it is open: from the read of its eight records until the driver
/// finishes it, after the summary file has been created.
struct DetectorFile {
    std::string name;  // as given in the deck, without trailing blanks
    std::ifstream stream;
    RecordReader reader;
};

/// Opens `detectorFileName` (trailing blanks ignored) in `folder` (empty: the working
/// directory), reads its eight records into `detector`, makes the checks and corrections
/// (warnings to `file.reader.console`), and sets entry 12 of `detectorElementParameters` to the
/// dead layer. The file stays open in `file`; messages name it as `detectorFileName` does. A
/// missing file, an unreadable value, a file that ends early or a radius of 0 or below end the
/// run.
void readDetectorFile(std::string_view detectorFileName, DetectorParameters& detector,
                      DetectorFile& file, const std::filesystem::path& folder = {});

/// Replaces `lambda1`, `lambda2` and `lambda3` by their reciprocals (per keV) and closes the file.
void finishDetectorFile(DetectorParameters& detector, DetectorFile& file);
