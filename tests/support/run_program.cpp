// run_program.cpp: runs the alphasim binary in a scratch folder of its own.
#include "support/run_program.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

fs::path makeScratchFolder(const std::string& tag)
{
    // The process id separates test processes running side by side and the counter separates calls
    // within one process, so no two calls share a folder.
    static std::atomic<int> counter{0};
    fs::path folder =
        fs::temp_directory_path() /
        ("alphasim-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    // Clears whatever a finished process with the same id may have left under that name.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void writeFile(const fs::path& folder, const std::string& name, const std::string& content)
{
    std::ofstream out(folder / name, std::ios::binary);
    out << content;
}

std::string readFile(const fs::path& path)
{
    // When the file cannot be opened nothing is copied out of it and the empty string is returned.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void copyDataFile(const fs::path& folder, const std::string& name)
{
    fs::copy_file(fs::path(ALPHASIM_SOURCE_DIR) / "data" / name, folder / name,
                  fs::copy_options::overwrite_existing);
}

ProgramResult runProgram(const fs::path& folder, const std::string& deck,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& launcher)
{
    writeFile(folder, "deck.in", deck);
    std::string command = "cd '" + folder.string() + "' && ";
    for (const auto& word : launcher) command += "'" + word + "' ";
    command += "'" + std::string(ALPHASIM_BINARY) + "'";
    for (const auto& arg : args) command += " '" + arg + "'";
    // The deck reaches the program on standard input, and its two outputs are captured as files in
    // the folder and read back below.
    command += " < deck.in > stdout.txt 2> stderr.txt";
    int raw = std::system(command.c_str());
    ProgramResult result;
    // A run ended by a signal reports -1, not an exit code.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = readFile(folder / "stdout.txt");
    result.err = readFile(folder / "stderr.txt");
    return result;
}

std::string maskCpuTime(const std::string& text)
{
    // Each figure is exactly ten characters of digits, spaces, dots or asterisks: "CPU time:
    // 1.234 s (     0.021 min)" becomes "CPU time: <masked>".
    static const std::regex cpu(R"(CPU time: [ *0-9.]{10} s \([ *0-9.]{10} min\))");
    return std::regex_replace(text, cpu, "CPU time: <masked>");
}

std::string withRecord(const std::string& deck, const std::string& label, const std::string& values)
{
    std::istringstream lines(deck);
    std::ostringstream out;
    // Group 1 starts at the whitespace before the label, and the label must be followed by
    // whitespace; for the line "6.5 0.2 0    M14 x" and label M14 the result is values followed by
    // "    M14 x".
    const std::regex labelled("^.*?(\\s+" + label + "\\s.*)$");
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        // Only the first labelled line is replaced.
        if (!found && std::regex_match(line, match, labelled)) {
            line = values + match[1].str();
            found = true;
        }
        out << line << '\n';
    }
    // A missing label fails the calling test, yet the deck is still returned unchanged.
    EXPECT_TRUE(found) << label;
    return out.str();
}

RunOutput runWithFiles(const std::string& tag, const fs::path& filesFolder, const std::string& deck,
                       const std::vector<std::string>& args,
                       const std::vector<std::string>& launcher)
{
    const fs::path scratch = makeScratchFolder(tag);
    // Names in this set are not reported as outputs; the copied files are added below, so a run
    // that rewrites an input under the same name does not report it either.
    std::set<std::string> inputs = {"stopping.dat", "photoelAttData.dat", "nuclides.xml",
                                    "deck.in",      "stdout.txt",         "stderr.txt"};
    for (const char* data : {"stopping.dat", "photoelAttData.dat", "nuclides.xml"})
        copyDataFile(scratch, data);
    if (fs::is_directory(filesFolder)) {
        for (const auto& entry : fs::directory_iterator(filesFolder)) {
            fs::copy_file(entry.path(), scratch / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
            inputs.insert(entry.path().filename().string());
        }
    }
    RunOutput output;
    output.result = runProgram(scratch, deck, args, launcher);
    output.result.out = maskCpuTime(output.result.out);
    for (const auto& entry : fs::directory_iterator(scratch)) {
        const std::string name = entry.path().filename().string();
        if (!inputs.count(name)) output.files[name] = readFile(entry.path());
    }
    fs::remove_all(scratch);
    return output;
}
