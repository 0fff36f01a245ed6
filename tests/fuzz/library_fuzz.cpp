// library_fuzz.cpp: the nuclide library reader with the post-processing and the validation of
// the decay scheme, and the coincidence histograms they size. The nuclide loaded is the one the
// input names first, so that any library file is a seed as it stands.
#include "common/fields.h"
#include "common/tally.h"
#include "library/nuclide_library.h"
#include "transport/source.h"

#include "fuzz_support.h"

namespace {

std::string firstNuclideName(std::string_view text)
{
    const std::size_t open = text.find("<name>");
    if (open == std::string_view::npos) return "Xx-1";
    const std::size_t start = open + 6;
    const std::size_t close = text.find('<', start);
    std::string_view name = text.substr(start, close == std::string_view::npos ? 0 : close - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    return std::string(name.substr(0, nuclideNameLength));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::writeInput(data, size, "library.xml");
    RunParameters params;
    params.nuclideName = padText(firstNuclideName(fuzz::text(data, size)), nuclideNameLength);
    params.libraryFileName = padText(path, fileNameLength);
    params.alphaEnergy = 5000.0f;
    params.binWidth = 1.0f;
    params.coincidences = 'y';
    fuzz::untilStop([&] {
        const LineSink console = fuzz::console();
        NuclideLibrary library = loadLibrary(params.nuclideName, params.libraryFileName, console);
        postProcessLibrary(library, params, console);
        Tally tally;
        createLineTallies(library, tally);
    });
    return 0;
}
