// field_meanings.cpp: the table of what each deck and detector-file value means.
#include "input/field_meanings.h"

#include <array>

namespace {

using K = FieldKind;

// The deck's values in deck order, one row per value of a record. Lookups scan from the front and
// take the first match, so the row order is part of the behaviour. For a record with two forms,
// the form listed first is what an empty form finds: "point" for E3, "b" for M7 and "material" for
// M21. Names repeat across records (answer, z, a, fraction, detRadius, sdd), so a row is picked
// out by record, form and field, and never by its name alone.
constexpr std::array deckFields{
    FieldMeaning{"E1", "", 1, "answer", "make the solid-angle estimate", "", K::answer},
    FieldMeaning{"E2", "", 1, "answer", "point source (else a disc source)", "", K::answer},
    FieldMeaning{"E3", "point", 1, "pointX", "point source x", "mm", K::real},
    FieldMeaning{"E3", "point", 2, "pointY", "point source y", "mm", K::real},
    FieldMeaning{"E4", "point", 1, "detRadius", "detector radius (estimate)", "mm", K::real},
    FieldMeaning{"E4", "point", 2, "sdd", "source-detector distance (estimate)", "mm", K::real},
    FieldMeaning{"E3", "disc", 1, "sourceRadius", "disc source radius", "mm", K::real},
    FieldMeaning{"E3", "disc", 2, "sourceOffset", "disc source offset along x", "mm", K::real},
    FieldMeaning{"E3", "disc", 3, "detRadius", "detector radius (estimate)", "mm", K::real},
    FieldMeaning{"E3", "disc", 4, "sdd", "source-detector distance (estimate)", "mm", K::real},
    FieldMeaning{"E5", "", 1, "targetRelError", "target relative error", "%", K::real},
    FieldMeaning{"M1", "", 1, "answer", "run the simulation", "", K::answer},
    FieldMeaning{"M2", "", 1, "sdd", "source-detector distance", "mm", K::real},
    FieldMeaning{"M3", "", 1, "libraryFileName", "nuclide library file", "", K::text},
    FieldMeaning{"M4", "", 1, "nuclideName", "nuclide", "", K::text},
    FieldMeaning{"M5", "", 1, "alphaEnergy", "alpha energy (dummy nuclide)", "MeV", K::real},
    FieldMeaning{"M6", "", 1, "particleShape", "particle shape (b sphere, e ellipsoid)", "",
                 K::answer},
    FieldMeaning{"M7", "b", 1, "particleDiameter", "particle diameter", "um", K::real},
    FieldMeaning{"M7", "e", 1, "semiAxisA", "particle semi-axis a", "um", K::real},
    FieldMeaning{"M7", "e", 2, "semiAxisB", "particle semi-axis b", "um", K::real},
    FieldMeaning{"M7", "e", 3, "semiAxisC", "particle semi-axis c", "um", K::real},
    FieldMeaning{"M8", "", 1, "sphericalShell", "activity on a spherical shell", "", K::answer},
    FieldMeaning{"M9", "", 1, "particleElementCount", "particle element count", "", K::integer},
    FieldMeaning{"M10", "", 1, "particleDensity", "particle density", "g/cm3", K::real},
    FieldMeaning{"M10", "", 2, "particleThickness", "particle thickness", "um", K::real},
    FieldMeaning{"M10", "", 3, "particleThicknessFluctuation", "particle thickness fluctuation",
                 "um", K::real},
    FieldMeaning{"M11", "", 1, "z", "particle element Z", "", K::integer},
    FieldMeaning{"M11", "", 2, "a", "particle element A", "", K::integer},
    FieldMeaning{"M11", "", 3, "fraction", "particle element atom fraction", "", K::real},
    FieldMeaning{"M12", "", 1, "binWidth", "channel width", "keV", K::real},
    FieldMeaning{"M13", "", 1, "sourceElementCount", "source element count", "", K::integer},
    FieldMeaning{"M14", "", 1, "sourceDensity", "source density", "g/cm3", K::real},
    FieldMeaning{"M14", "", 2, "sourceThickness", "source thickness", "um", K::real},
    FieldMeaning{"M14", "", 3, "sourceThicknessFluctuation", "source thickness fluctuation", "um",
                 K::real},
    FieldMeaning{"M15", "", 1, "z", "source element Z", "", K::integer},
    FieldMeaning{"M15", "", 2, "a", "source element A", "", K::integer},
    FieldMeaning{"M15", "", 3, "fraction", "source element atom fraction", "", K::real},
    FieldMeaning{"M16", "", 1, "convexSource", "convex source", "", K::answer},
    FieldMeaning{"M17", "", 1, "convexCentralThickness", "convex source central thickness", "um",
                 K::real},
    FieldMeaning{"M17", "", 2, "convexSideThickness", "convex source side thickness", "um",
                 K::real},
    FieldMeaning{"M18", "", 1, "expDepth", "exponential depth profile", "", K::answer},
    FieldMeaning{"M19", "", 1, "expFraction", "fraction of decays with the exponential profile", "",
                 K::real},
    FieldMeaning{"M19", "", 2, "expHalfDepth", "exponential half-depth", "um", K::real},
    FieldMeaning{"M20", "", 1, "layerCount", "absorbing layer count", "", K::integer},
    FieldMeaning{"M21", "material", 1, "layerDensity", "layer density", "g/cm3", K::real},
    FieldMeaning{"M21", "material", 2, "layerThickness", "layer thickness", "um", K::real},
    FieldMeaning{"M21", "material", 3, "layerThicknessFluctuation", "layer thickness fluctuation",
                 "um", K::real},
    FieldMeaning{"M21", "count", 1, "layerElementCount", "layer element count", "", K::integer},
    FieldMeaning{"M21", "element", 1, "z", "layer element Z", "", K::integer},
    FieldMeaning{"M21", "element", 2, "a", "layer element A", "", K::integer},
    FieldMeaning{"M21", "element", 3, "fraction", "layer element atom fraction", "", K::real},
    FieldMeaning{"M22", "", 1, "distributeDecays", "decays spread over separate particles", "",
                 K::answer},
    FieldMeaning{"M23", "", 1, "sourceRadius", "source radius", "mm", K::real},
    FieldMeaning{"M24", "", 1, "lognormalSizes", "log-normal particle diameters", "", K::answer},
    FieldMeaning{"M25", "", 1, "meanDiameter", "mean particle diameter", "um", K::real},
    FieldMeaning{"M25", "", 2, "gstd", "geometric standard deviation of the diameters", "",
                 K::real},
    FieldMeaning{"M26", "", 1, "cutoffDiameter", "cut-off diameter", "um", K::real},
    FieldMeaning{"M27", "", 1, "particleX", "single particle x", "mm", K::real},
    FieldMeaning{"M27", "", 2, "particleY", "single particle y", "mm", K::real},
    FieldMeaning{"M28", "", 1, "totalDecays", "decays", "", K::integer},
    FieldMeaning{"M29", "", 1, "emissionToCone", "alpha emission into the detector cone only", "",
                 K::answer},
    FieldMeaning{"M30", "", 1, "straggling", "energy-loss straggling (above 0: on)", "", K::real},
    FieldMeaning{"M31", "", 1, "integrationStep", "integration step", "um", K::real},
    FieldMeaning{"M32", "", 1, "coincidences", "coincident electrons and photons", "", K::answer},
    FieldMeaning{"M33", "", 1, "printEmissionTables", "print the electron and X-ray tables (1)", "",
                 K::integer},
    FieldMeaning{"M34", "", 1, "backingPlate", "backing plate", "", K::answer},
    FieldMeaning{"M35", "", 1, "backingElementCount", "backing element count", "", K::integer},
    FieldMeaning{"M36", "", 1, "backingDensity", "backing density", "g/cm3", K::real},
    FieldMeaning{"M36", "", 2, "backingThickness", "backing thickness", "um", K::real},
    FieldMeaning{"M37", "", 1, "z", "backing element Z", "", K::integer},
    FieldMeaning{"M37", "", 2, "a", "backing element A", "", K::integer},
    FieldMeaning{"M37", "", 3, "fraction", "backing element atom fraction", "", K::real},
    FieldMeaning{"M38", "", 1, "parallelBeam", "electrons start along the axis (1)", "",
                 K::integer},
    FieldMeaning{"M38", "", 2, "fullTracking", "electron paths to tracking.dat (1)", "",
                 K::integer},
    FieldMeaning{"M39", "", 1, "deadLayerLinear", "linear dead-layer model for electrons (1)", "",
                 K::integer},
    FieldMeaning{"M40", "", 1, "printAngleSlots", "print the angular slots (1)", "", K::integer},
    FieldMeaning{"M41", "", 1, "screeningModel", "electron screening model (1, 2 or 3)", "",
                 K::integer},
    FieldMeaning{"M42", "", 1, "alphaTracking", "alpha tracking in the backing (1)", "",
                 K::integer},
    FieldMeaning{"M43", "", 1, "unused", "unused value", "", K::integer},
    FieldMeaning{"M44", "", 1, "detectorFileName", "detector file", "", K::text},
    FieldMeaning{"M45", "", 1, "summaryFileName", "coincidence summary file", "", K::text},
    FieldMeaning{"L1", "", 1, "answer", "list the spectrum on the console", "", K::answer},
    FieldMeaning{"L2", "", 1, "answer", "write result.phd, results.dat and position.dat", "",
                 K::answer},
};

// The detector file's values, one row for each value of records D1 to D8. They carry the same
// names that readDetectorFile gives the fields of its records 1 to 8. Unlike in the deck's table,
// each name appears here once, which is what lets detectorFieldMeaning search by name alone. The
// tail lengths are in keV, as read, before finishDetectorFile replaces them by their reciprocals.
constexpr std::array detectorFields{
    FieldMeaning{"D1", "", 1, "detectorName", "detector name", "", K::text},
    FieldMeaning{"D2", "", 1, "detRadius", "detector radius", "mm", K::real},
    FieldMeaning{"D3", "", 1, "detFwhm", "detector FWHM", "keV", K::real},
    FieldMeaning{"D4", "", 1, "lambda1", "fast tail length", "keV", K::real},
    FieldMeaning{"D4", "", 2, "lambda2", "middle tail length", "keV", K::real},
    FieldMeaning{"D4", "", 3, "lambda3", "slowest tail length", "keV", K::real},
    FieldMeaning{"D5", "", 1, "totalFraction", "fraction of events in the tails", "", K::real},
    FieldMeaning{"D5", "", 2, "slowFraction", "weight of the fast tail", "", K::real},
    FieldMeaning{"D5", "", 3, "slowestFraction", "weight of the slowest tail", "", K::real},
    FieldMeaning{"D6", "", 1, "detDeadLayer", "detector dead layer", "um", K::real},
    FieldMeaning{"D7", "", 1, "detZ", "detector element Z", "", K::integer},
    FieldMeaning{"D7", "", 2, "detA", "detector element A", "", K::integer},
    FieldMeaning{"D8", "", 1, "detThick", "sensitive thickness", "um", K::real},
};

}  // namespace

// Both spans view the static tables, so they stay valid for the whole run, copy nothing, and give
// the rows in the order written above.
std::span<const FieldMeaning> deckFieldMeanings() { return deckFields; }
std::span<const FieldMeaning> detectorFieldMeanings() { return detectorFields; }

// A linear scan that returns the first row matching both record and field; the form narrows the
// search only when one is given. With an empty form, a field that the first form lacks falls
// through to a later form. So ("M7", 1) finds particleDiameter of form "b", but ("M7", 2) finds
// semiAxisB of form "e". Likewise ("E3", 3) finds the disc source's detRadius, because the point
// form has only two fields.
const FieldMeaning* deckFieldMeaning(std::string_view record, int field, std::string_view form)
{
    for (const FieldMeaning& meaning : deckFields) {
        // Record names compare exactly, so "m7" or " M7" matches nothing. A non-empty form must
        // equal the row's form, so a record with one form, whose rows hold an empty form, is found
        // only when the form is empty.
        if (meaning.record == record && meaning.field == field &&
            (form.empty() || meaning.form == form))
            return &meaning;
    }
    // Reached for an unknown record, for a field of 0 or beyond the record's last, or for a form
    // the record does not have, such as ("E5", 1, "disc").
    return nullptr;
}

// Searches by the program's name alone, exactly and case-sensitively: "detFwhm" finds D3's row,
// while "detfwhm" finds nothing.
const FieldMeaning* detectorFieldMeaning(std::string_view name)
{
    for (const FieldMeaning& meaning : detectorFields) {
        if (meaning.name == name) return &meaning;
    }
    // Null for any name not in the detector table, including deck-only names such as "sdd".
    return nullptr;
}

// The label is the meaning followed by its unit in brackets, if it has one. "target relative
// error" with "%" gives "target relative error (%)", while "particle element count", which has no
// unit, is returned unchanged.
std::string fieldLabel(const FieldMeaning& meaning)
{
    std::string label(meaning.meaning);
    if (!meaning.unit.empty()) label += " (" + std::string(meaning.unit) + ")";
    return label;
}
