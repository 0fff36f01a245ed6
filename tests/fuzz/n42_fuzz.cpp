// n42_fuzz.cpp: libFuzzer target for the N42.42 XML (2012 and 2006) reader (seeds in corpus/n42/).
#include "spectrum_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzSpectrumReader(readN42, data, size);
}
