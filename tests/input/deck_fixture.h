// deck_fixture.h: the base deck and detector file of the whole-run tests, and changing one
// record of them. Each fixture line ends in a comment "# LABEL ..." (the reader drops the rest
// of a line), so a record is found by its label: "M12", "E1", or "3" in the detector file.
#pragma once

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace deckfixture {

inline std::string loadFixture(const std::string& name)
{
    std::ifstream in(std::string(ALPHASIM_FIXTURES) + "/decks/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string labelOf(const std::string& line)
{
    const auto hash = line.find("# ");
    if (hash == std::string::npos) return "";
    std::istringstream words(line.substr(hash + 2));
    std::string label;
    words >> label;
    return label;
}

inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using Changes = std::vector<std::pair<std::string, std::string>>;

/// `text` with every record named in `changes` replaced: the first line of that label becomes
/// the new text (which may hold several lines, or be empty to drop the record), further lines
/// of the same label (the lines of a repeated record) are dropped.
inline std::string withRecords(const std::string& text, const Changes& changes)
{
    std::vector<std::string> lines = splitLines(text);
    for (const auto& [label, replacement] : changes) {
        std::vector<std::string> out;
        bool found = false;
        for (const auto& line : lines) {
            if (labelOf(line) != label) {
                out.push_back(line);
                continue;
            }
            if (!found && !replacement.empty())
                for (const auto& piece : splitLines(replacement)) out.push_back(piece);
            found = true;
        }
        EXPECT_TRUE(found) << "no record labelled " << label;
        lines = out;
    }
    std::string result;
    for (const auto& line : lines) result += line + "\n";
    return result;
}

/// `text` up to (not including) the first line of record `label`.
inline std::string truncatedBefore(const std::string& text, const std::string& label)
{
    std::string result;
    for (const auto& line : splitLines(text)) {
        if (labelOf(line) == label) return result;
        result += line + "\n";
    }
    ADD_FAILURE() << "no record labelled " << label;
    return result;
}

inline std::string baseDeck(const Changes& changes = {})
{
    return withRecords(loadFixture("base.deck"), changes);
}
inline std::string baseDetector(const Changes& changes = {})
{
    return withRecords(loadFixture("base.det"), changes);
}

inline const std::string bannerLines =
    " \n"
    "**** Monte Carlo simulation of alpha particle emission V.4.3 ****\n"
    "Monte Carlo alpha spectrometry simulation -- alphasim\n"
    "                            VELD\n"
    " \n";
inline const std::string finishLines = "*** Done\nCPU time: <masked>\n";

}  // namespace deckfixture
