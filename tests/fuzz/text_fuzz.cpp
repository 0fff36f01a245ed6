// text_fuzz.cpp: libFuzzer target for the plain-text table reader (seeds in corpus/text/).
#include "spectrum_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzSpectrumReader(readText, data, size);
}
