// ordered_chunks.cpp: how many threads a run takes.
#include "parallel/ordered_chunks.h"

int threadCount(int requested)
{
    if (requested > 0) return requested;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}
