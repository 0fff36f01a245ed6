// field_meaning.cpp: the real-valued fields of the deck and the detector file, in words.
#include "fitting/field_meaning.h"

namespace {

// One row of a lookup table: a record label or detector-value name, a field number counted from 1
// (left at 0 for detector values, whose name alone is the key), and the words with the unit.
struct Meaning {
    const char* record;
    int field;
    const char* text;
};

// Searched from the top by record and field together, so a pair with no row gives an empty string:
// ("M14", 2) finds "source thickness (um)", while ("M14", 4) or ("M9", 1) finds nothing. The M21
// rows carry no layer, so every layer gets the same words.
constexpr Meaning deckFields[] = {
    {"M2", 1, "source-detector distance (mm)"},
    {"M5", 1, "alpha energy (MeV)"},
    {"M7", 1, "particle diameter, or semi-axis a (um)"},
    {"M7", 2, "particle semi-axis b (um)"},
    {"M7", 3, "particle semi-axis c (um)"},
    {"M10", 1, "particle density (g/cm3)"},
    {"M10", 2, "particle thickness (um)"},
    {"M10", 3, "particle thickness fluctuation (um)"},
    {"M12", 1, "bin width (keV)"},
    {"M14", 1, "source density (g/cm3)"},
    {"M14", 2, "source thickness (um)"},
    {"M14", 3, "source thickness fluctuation (um)"},
    {"M17", 1, "convex source central thickness (um)"},
    {"M17", 2, "convex source side thickness (um)"},
    {"M19", 1, "fraction of decays in the exponential depth profile"},
    {"M19", 2, "exponential depth profile half-depth (um)"},
    {"M21", 1, "layer density (g/cm3)"},
    {"M21", 2, "layer thickness (um)"},
    {"M21", 3, "layer thickness fluctuation (um)"},
    {"M23", 1, "source radius (mm)"},
    {"M25", 1, "mean particle diameter (um)"},
    {"M25", 2, "geometric standard deviation of the particle diameters"},
    {"M26", 1, "cut-off particle diameter (um)"},
    {"M27", 1, "particle position x (mm)"},
    {"M27", 2, "particle position y (mm)"},
    {"M30", 1, "straggling switch"},
    {"M31", 1, "integration step (um)"},
    {"M36", 1, "backing density (g/cm3)"},
    {"M36", 2, "backing thickness (um)"},
};

// Keyed by name alone; the field of each row stays 0 and is never compared.
constexpr Meaning detectorValues[] = {
    {"detRadius", 0, "detector radius (mm)"},
    {"detFwhm", 0, "detector resolution FWHM (keV)"},
    {"lambda1", 0, "first tail length (keV)"},
    {"lambda2", 0, "second tail length (keV)"},
    {"lambda3", 0, "third tail length (keV)"},
    {"totalFraction", 0, "fraction of hits with a tail"},
    {"slowFraction", 0, "weight of the first tail"},
    {"slowestFraction", 0, "weight of the third tail"},
    {"detDeadLayer", 0, "detector dead layer (um)"},
    {"detThick", 0, "detector thickness (um)"},
};

}  // namespace

std::string fieldMeaning(const std::string& record, int field)
{
    // Linear scan; a row matches only when both the label and the field number agree.
    for (const Meaning& m : deckFields)
        if (record == m.record && field == m.field) return m.text;
    return {};
}

std::string detectorValueMeaning(const std::string& name)
{
    // Only the name is compared; the field of these rows plays no part.
    for (const Meaning& m : detectorValues)
        if (name == m.record) return m.text;
    return {};
}
