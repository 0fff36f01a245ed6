// decay_table_fuzz.cpp: the decay-data table (decay-data.tsv), read and checked from the input as
// it stands, and every nuclide it names looked up again.
#include "library/decay_table.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::untilStop([&] {
        const DecayTable table = parseDecayTable(fuzz::text(data, size), "t");
        for (const DecayTableEntry& e : table.entries) {
            if (findDecayEntry(table, e.nuclide) != &e) std::abort();
        }
    });
    return 0;
}
