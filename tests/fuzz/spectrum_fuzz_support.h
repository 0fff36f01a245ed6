// spectrum_fuzz_support.h: what every spectrum fuzz target does with one input: read it with one
// reader, apply the checks every format shares, and for a spectrum that reads, write it as N42
// and CSV and read those back to the same counts. A bad input must end in a RunError (the
// stop that names the file), never in a crash, a hang or unbounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/stop.h"
#include "spectrum/readers.h"
#include "spectrum/spectrum.h"

inline void writeAndReadBack(const Spectrum& spectrum)
{
    for (const std::string& text : {n42Text(spectrum), csvText(spectrum)}) {
        const Spectrum back = readSpectrumBytes(text, "written");
        if (back.counts != spectrum.counts) std::abort();  // a writer and a reader disagree
    }
}

template <typename Reader>
int fuzzSpectrumReader(Reader reader, const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Spectrum spectrum;
    try {
        spectrum = reader(bytes, "fuzz.input");
        checkSpectrum(spectrum, "fuzz.input");
    } catch (const RunError&) {
        return 0;
    }
    writeAndReadBack(spectrum);
    return 0;
}
