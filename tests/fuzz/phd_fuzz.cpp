// phd_fuzz.cpp: libFuzzer target for the IMS2.0 PHD reader (seeds in corpus/phd/).
#include "spectrum_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzSpectrumReader(readPhd, data, size);
}
