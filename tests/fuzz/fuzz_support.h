// fuzz_support.h: what every fuzz target shares: a scratch folder for the inputs that the
// readers take as files, a console that keeps the lines of one input, and stops that end the
// input, not the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "common/console.h"
#include "common/stop.h"

namespace fuzz {

inline std::filesystem::path& scratchFolder()
{
    static std::filesystem::path folder;
    return folder;
}

/// Once per fuzzer: a private scratch folder (removed at exit).
inline void initialise()
{
    // Every input is written to a file: in memory (tmpfs) unless TMPDIR says otherwise, since
    // a busy disk would slow the fuzzer down more than the readers do.
    const bool memory = std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0;
    const std::filesystem::path base =
        memory ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    std::string pattern = (base / "alphasim-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("alphasim fuzz: mkdtemp");
        std::abort();
    }
    scratchFolder() = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(scratchFolder(), ignored);
    });
}

/// The input as the file `name` in the scratch folder; its path.
inline std::string writeInput(const std::uint8_t* data, std::size_t size,
                              std::string_view name = "input")
{
    const std::filesystem::path path = scratchFolder() / name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) {
        std::perror("alphasim fuzz: writing the input");
        std::abort();
    }
    return path.string();
}

inline std::string_view text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

/// Runs `read`; a stop of the program (a message and exit status 1 in a run) ends this input
/// only. Anything else that goes wrong (a crash, a sanitizer report, an uncaught exception, a
/// hang, a memory blow-up) is what the fuzzer is looking for.
template <typename Read> void untilStop(Read&& read)
{
    try {
        read();
    } catch (const RunError&) {
    }
}

/// The console of the readers: their lines are written (so that the formatting runs) into a
/// buffer that each input starts afresh.
inline LineSink console()
{
    static std::string lines;
    lines.clear();
    return bufferSink(lines);
}

}  // namespace fuzz
