// run_program.h: runs the alphasim binary in a scratch folder of its own, for whole-run tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct ProgramResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status
};

/// A fresh, empty scratch folder under the system's temporary folder, removed by the caller
/// when it likes (left behind on failure to help debugging).
std::filesystem::path makeScratchFolder(const std::string& tag);

/// Runs `launcher alphasim args < deck` in `folder` (deck.in, stdout.txt and stderr.txt are
/// written there) and returns what it printed and its exit status. `launcher` starts the
/// program another way (mpirun and its options), when given.
ProgramResult runProgram(const std::filesystem::path& folder, const std::string& deck,
                         const std::vector<std::string>& args = {},
                         const std::vector<std::string>& launcher = {});

/// Copies data/<name> of the source tree into `folder`.
void copyDataFile(const std::filesystem::path& folder, const std::string& name);

/// Writes `content` to `folder`/`name`.
void writeFile(const std::filesystem::path& folder, const std::string& name,
               const std::string& content);
/// Reads a whole file ("" when missing).
std::string readFile(const std::filesystem::path& path);

/// `text` with the CPU-time line's figures replaced, so whole runs compare byte for byte.
std::string maskCpuTime(const std::string& text);

/// `deck` with the values of the record labelled `label` replaced by `values`. The labelled decks
/// (tests/runs, examples, bench/decks) write a record's label after its values on its first line.
std::string withRecord(const std::string& deck, const std::string& label,
                       const std::string& values);

/// What a run printed and wrote.
struct RunOutput {
    ProgramResult result;                      // standard output with the CPU-time line masked
    std::map<std::string, std::string> files;  // every file the run wrote, by name
};

/// Runs `deck` with `args` in a fresh scratch folder holding the shipped stopping.dat,
/// photoelAttData.dat and nuclides.xml and the files of `filesFolder` (when there is one),
/// started by `launcher` when given; the scratch folder is removed afterwards.
RunOutput runWithFiles(const std::string& tag, const std::filesystem::path& filesFolder,
                       const std::string& deck, const std::vector<std::string>& args,
                       const std::vector<std::string>& launcher = {});
