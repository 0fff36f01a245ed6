// main.cpp: command-line options, then one run driven by the deck on standard input.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>

#include "parallel/ranks.h"
#include "run/driver.h"
#include "run/program.h"

namespace {

void printUsage(std::FILE* out)
{
    std::fputs(
        "Usage: alphasim [--seed N] [--threads N] [--range-tables] [--export n42|csv] < deck\n"
        "Monte Carlo simulation of alpha-particle spectra. The input deck is read from\n"
        "standard input; see docs/input-deck.md.\n"
        "  --seed N     seed the random numbers with N (0..4294967295) instead of the clock,\n"
        "               so that a run can be repeated byte for byte\n"
        "  --threads N  run the decays in chunks on N threads (0: every core); the result is\n"
        "               the same for any N, and differs from a run without the option as\n"
        "               another seed would\n"
        "  --export F   also write the spectrum as result.n42 (F = n42, ANSI N42.42-2012\n"
        "               XML) or result.csv (F = csv), after the files of record L2; give it\n"
        "               twice (or n42,csv) for both\n"
        "  --range-tables  take the alphas' energy loss in each slab from tables of the\n"
        "               range (CSDA), made once before the decays, instead of integrating\n"
        "               in steps: faster for thick sources and particles, and without\n"
        "               the bias of the step\n"
        "  --help       show this text\n"
        "  --version    show the program version\n"
        "Exit status: 0 normal end, 1 run stopped (the reason on standard error),\n"
        "2 command line not understood.\n",
        out);
}

/// A message about the command line, on `out` unless it is null.
template <typename... Args> void say(std::FILE* out, const char* format, Args... args)
{
    if (out != nullptr) std::fprintf(out, format, args...);
}

template <typename Number> bool parseNumber(std::string_view text, Number& value)
{
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

/// The value of option `name` at argv[i] ("--name value" or "--name=value"); false when argv[i]
/// is not that option. A missing value leaves `value` empty and `present` set.
bool optionValue(int argc, char** argv, int& i, std::string_view name, std::string_view& value,
                 bool& missing)
{
    const std::string_view arg = argv[i];
    missing = false;
    if (arg == name) {
        if (i + 1 < argc) {
            value = argv[++i];
        } else {
            missing = true;
        }
        return true;
    }
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

// A thread count beyond this is a typing error, not a machine.
constexpr int maxThreads = 4096;

/// Reads the options into `run`; returns -1 to go on, or the exit status of an early end. The
/// help and the version go to `out`, what is wrong with an option to `messages`, unless null.
int readOptions(int argc, char** argv, RunState& run, std::FILE* out, std::FILE* messages)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            if (out != nullptr) printUsage(out);
            return 0;
        }
        if (arg == "--version") {
            say(out, "alphasim %s\n", ALPHASIM_VERSION_TEXT);
            return 0;
        }
        if (arg == "--range-tables") {
            run.options.rangeTables = true;
            continue;
        }
        std::string_view value;
        bool missing = false;
        if (optionValue(argc, argv, i, "--seed", value, missing)) {
            std::uint32_t seed = 0;
            if (missing) {
                say(messages, "alphasim: --seed needs a value (0..4294967295)\n");
                return 2;
            }
            if (!parseNumber(value, seed)) {
                say(messages,
                    "alphasim: --seed takes a whole number from 0 to 4294967295, not '%.*s'\n",
                    static_cast<int>(value.size()), value.data());
                return 2;
            }
            run.options.fixedSeed = seed;
        } else if (optionValue(argc, argv, i, "--threads", value, missing)) {
            int threads = 0;
            if (missing) {
                say(messages, "alphasim: --threads needs a value (0 for every core, or 1..%d)\n",
                    maxThreads);
                return 2;
            }
            if (!parseNumber(value, threads) || threads < 0 || threads > maxThreads) {
                say(messages,
                    "alphasim: --threads takes 0 (every core) or a thread count from 1 to %d, not "
                    "'%.*s'\n",
                    maxThreads, static_cast<int>(value.size()), value.data());
                return 2;
            }
            run.options.threads = threads;
        } else if (optionValue(argc, argv, i, "--export", value, missing)) {
            if (missing) {
                say(messages, "alphasim: --export needs a format (n42 or csv)\n");
                return 2;
            }
            for (std::string_view rest = value; !rest.empty();) {
                const std::size_t comma = rest.find(',');
                const std::string_view format = rest.substr(0, comma);
                rest =
                    comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
                if (format == "n42") {
                    run.options.exportN42 = true;
                } else if (format == "csv") {
                    run.options.exportCsv = true;
                } else {
                    say(messages, "alphasim: --export takes n42 or csv, not '%.*s'\n",
                        static_cast<int>(format.size()), format.data());
                    return 2;
                }
            }
        } else {
            say(messages, "alphasim: unknown option '%s' (try --help)\n", argv[i]);
            return 2;
        }
    }
    return -1;
}

int runProgram(int argc, char** argv)
{
    const int rank = startRanks(argc, argv);
    RunState run;
    // Every rank reads the same options; only rank 0 answers them and says what is wrong.
    const int early =
        readOptions(argc, argv, run, rank == 0 ? stdout : nullptr, rank == 0 ? stderr : nullptr);
    if (early >= 0) {
        finishRanks(false);
        return early;
    }
    if (rank != 0) {
        return guardedMain([&] {
            const int status = serveRanks();
            finishRanks(false);
            return status;
        });
    }
    // The run's console is standard output; the deck is read from standard input.
    run.console = fileSink(stdout);
    run.deck.in = &std::cin;
    return guardedMain([&] {
        const int status = runSimulation(run);
        std::fflush(stdout);
        finishRanks(true);
        return status;
    });
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return runProgram(argc, argv);
    } catch (const RankFailure& failure) {
        std::fprintf(stderr, "alphasim: rank %d of %d failed: %s\n", failure.rank, failure.ranks,
                     failure.what());
        std::fflush(stderr);
        abortRanks(1);
    }
}
