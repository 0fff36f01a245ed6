// detector_fuzz.cpp: the detector description file, its eight records, checks and corrections.
#include "common/run_parameters.h"
#include "input/detector_file.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The detector reader takes a path, so each input becomes a file in the scratch folder first;
    // reading and then finishing run together inside untilStop, so a RunError ends only this
    // input.
    const std::string path = fuzz::writeInput(data, size, "detector.det");
    DetectorParameters detector;
    DetectorFile file;
    file.reader.console = fuzz::console();
    fuzz::untilStop([&] {
        readDetectorFile(path, detector, file);
        finishDetectorFile(detector, file);
    });
    return 0;
}
