// main.cpp: command-line options, then one run driven by the deck on standard input.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "run/driver.h"

namespace {

void printUsage(std::FILE* out)
{
    std::fputs("Usage: alphasim [--seed N] < deck\n"
               "Monte Carlo simulation of alpha-particle spectra. The input deck is read from\n"
               "standard input; see docs/input-deck.md.\n"
               "  --seed N    seed the random numbers with N (0..4294967295) instead of the clock,\n"
               "              so that a run can be repeated byte for byte\n"
               "  --help      show this text\n"
               "  --version   show the program version\n"
               "Exit status: 0 normal end, 1 run stopped (the reason on standard error),\n"
               "2 command line not understood.\n",
               out);
}

bool parseSeed(std::string_view text, std::uint32_t& seed)
{
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seed);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv)
{
    RunState run;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("alphasim %s\n", ALPHASIM_VERSION_TEXT);
            return 0;
        }
        std::string_view value;
        if (arg == "--seed" && i + 1 < argc) {
            value = argv[++i];
        } else if (arg.starts_with("--seed=")) {
            value = arg.substr(7);
        } else if (arg == "--seed") {
            std::fprintf(stderr, "alphasim: --seed needs a value (0..4294967295)\n");
            return 2;
        } else {
            std::fprintf(stderr, "alphasim: unknown option '%s' (try --help)\n", argv[i]);
            return 2;
        }
        std::uint32_t seed = 0;
        if (!parseSeed(value, seed)) {
            std::fprintf(stderr, "alphasim: --seed takes a whole number from 0 to 4294967295, not '%.*s'\n",
                         static_cast<int>(value.size()), value.data());
            return 2;
        }
        run.options.fixedSeed = seed;
    }
    return runSimulation(run);
}
