// deck_fuzz.cpp: the input deck, records E1 to M45 and L1, L2, with every check; the files that
// M44 and M45 name are left alone.
#include <sstream>

#include "common/run_state.h"
#include "input/deck.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in{std::string(fuzz::text(data, size))};
    RunState run;
    run.deck.in = &in;
    run.console = fuzz::console();
    DetectorFile detectorFile;
    fuzz::untilStop([&] {
        readEstimateBlock(run.deck, run.params, run.estimate);
        if (!readMainDeck(run, detectorFile, NamedFiles::leave)) return;
        readYesNo(run.deck, run.params.answer, "L1");
        readYesNo(run.deck, run.params.answer, "L2");
    });
    return 0;
}
