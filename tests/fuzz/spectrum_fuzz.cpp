// spectrum_fuzz.cpp: libFuzzer target for readSpectrumBytes, which detects the format from the
// content and hands the bytes to that format's reader (seeds of every format in corpus/spectrum/).
#include "spectrum_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto read = [](std::string_view bytes, const std::string& name) {
        return readSpectrumBytes(bytes, name);
    };
    return fuzzSpectrumReader(read, data, size);
}
