// spe_fuzz.cpp: libFuzzer target for the ORTEC/IAEA .Spe reader (seeds in corpus/spe/).
#include "spectrum_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzSpectrumReader(readSpe, data, size);
}
