// decay_table.h: the half-lives and alpha branches of the library's nuclides (decay-data.tsv
// beside nuclides.xml): what turns an alpha rate into an activity and corrects it for decay.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// The file's name, beside the nuclide library.
constexpr std::string_view decayTableFileName = "decay-data.tsv";

/// One nuclide's line of the table.
struct DecayTableEntry {
    std::string nuclide;  // as the library names it: "Am-241"
    std::string element;  // "Am"
    int z = 0;
    int a = 0;
    double halfLife = 0.0;          // s
    double halfLifeSigma = 0.0;     // s, standard uncertainty
    std::string halfLifeText;       // as the evaluation gives it, with its unit: "432.6 y"
    std::string halfLifeSigmaText;  // the same for the uncertainty: "0.6 y"
    double alphaBranch = 1.0;       // alpha decays per decay
    double alphaBranchSigma = 0.0;
    std::string source;  // the evaluation the numbers come from
    int line = 0;        // in the file
};

struct DecayTable {
    std::string name;  // the file, as messages name it
    std::vector<DecayTableEntry> entries;
};

/// Reads and checks the table in `text`; `name` names it in messages. Stops the run (RunError)
/// on a bad header, a line without its 12 tab-separated fields, a number that is not a plain
/// decimal, a half-life or branch out of range, seconds that disagree with the value and its
/// unit, a name that is not the element and mass number, or a nuclide given twice; the message
/// names the file, the line, the nuclide and the value.
DecayTable parseDecayTable(std::string_view text, const std::string& name);
/// The same from the file `path`; a file that cannot be opened stops the run.
DecayTable readDecayTable(const std::string& path);

/// The line of `nuclide` (blanks around it ignored); null when the table has none.
const DecayTableEntry* findDecayEntry(const DecayTable& table, std::string_view nuclide);
