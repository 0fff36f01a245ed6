// cnf_fuzz.cpp: libFuzzer target for the Canberra Genie .CNF reader (seeds in corpus/cnf/).
#include "spectrum_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzzSpectrumReader(readCnf, data, size);
}
