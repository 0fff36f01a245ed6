// weighted_decays_bench: what the fit's weighted decays (each on its own substream) cost against
// the run's own decays in chunks, for the same deck and decays, run alternately.
//   weighted_decays_bench DECK [DECAYS] [PASSES]
// runs in the folder of the deck's files (its detector file, stopping.dat, ...). For each way it
// prints the shortest processor time of the passes (a shared machine only ever adds to it), the
// hits as unweighted hits of the same precision ((sum w)^2 / sum w^2 over the deposits), and the
// ratios weighted / own of the time and of the time per such hit. The simulations' own lines go
// to standard output, the figures to standard error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "fitting/fit.h"
#include "fitting/fit_errors.h"

namespace {

struct Timing {
    double seconds = 1e300;
    double equivalentHits = 0.0;
};

void timeOnce(const std::string& deck, bool weighted, Timing& timing)
{
    const std::clock_t start = std::clock();
    const Deposits d = simulateDeposits(deck, {}, 1, 1, 0.1, false, weighted);
    timing.seconds =
        std::min(timing.seconds, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    double w = 0.0, w2 = 0.0;
    for (std::size_t i = 0; i < d.counts.size(); ++i) w += d.counts[i], w2 += d.countsSquared[i];
    timing.equivalentHits = w2 > 0.0 ? w * w / w2 : 0.0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: weighted_decays_bench DECK [DECAYS] [PASSES]\n", stderr);
        return 2;
    }
    try {
        std::ifstream in(argv[1]);
        std::ostringstream text;
        text << in.rdbuf();
        const FitTexts texts = readFitTexts(text.str());
        const int decays = argc > 2 ? std::atoi(argv[2]) : 0;
        const int passes = argc > 3 ? std::atoi(argv[3]) : 3;
        const std::string deck = decays > 0 ? textsWith(texts, {}, {}, decays).deck : texts.deck;
        Timing own, weighted;
        for (int pass = 0; pass < passes; ++pass) {
            timeOnce(deck, false, own);
            timeOnce(deck, true, weighted);
        }
        std::fprintf(
            stderr,
            "%s: own decays %.2f s (%.0f hits), weighted decays %.2f s (%.0f equivalent hits); "
            "time %.2f, time per equivalent hit %.2f\n",
            argv[1], own.seconds, own.equivalentHits, weighted.seconds, weighted.equivalentHits,
            weighted.seconds / own.seconds,
            (weighted.seconds / weighted.equivalentHits) / (own.seconds / own.equivalentHits));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "weighted_decays_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
