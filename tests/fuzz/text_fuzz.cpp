// text_fuzz.cpp: libFuzzer target for the plain-text table reader, and for the side files that
// complete a text spectrum (a .mcd report, a .spa_par calibration) read from the same input
// (seeds in corpus/text/).
#include "spectrum_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"fuzz.mcd", "fuzz.spa_par"}) {
        try {
            readSpectrumBytes("1\n2\n3\n", "counts.asc", {SideFile{name, bytes}});
        } catch (const RunError&) {
            std::abort();  // what a side file cannot use is a warning, never a stop
        }
    }
    return fuzzSpectrumReader(readText, data, size);
}
