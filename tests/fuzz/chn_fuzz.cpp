// chn_fuzz.cpp: libFuzzer target for the ORTEC .Chn reader (seeds in corpus/chn/).
#include "spectrum_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzSpectrumReader(readChn, data, size);
}
