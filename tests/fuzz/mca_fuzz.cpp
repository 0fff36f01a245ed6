// mca_fuzz.cpp: libFuzzer target for the Amptek .mca reader (seeds in corpus/mca/).
#include "spectrum_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzSpectrumReader(readMca, data, size);
}
