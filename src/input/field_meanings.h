// field_meanings.h: what each value of the input deck and of the detector file means: its
// record, its place in the record, the program's name for it, a short meaning and its unit.
// One table for the fit's output, the manual and the browser page's forms.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/records.h"

/// One value of a record.
struct FieldMeaning {
    std::string_view record;  // "M14", "E3", "L2"; detector-file records "D1" to "D8"
    std::string_view form;    // "" for a record of one form; "b"/"e" (M7), "point"/"disc" (E3, E4);
                              // M21's records of a layer: "material", "count", "element"
    int field = 0;            // its place in the record, from 1
    std::string_view name;    // the program's name: "sourceThickness", "detFwhm"
    std::string_view meaning;  // "source thickness"
    std::string_view unit;     // "um", "keV", "g/cm3", "mm", "MeV", "%"; empty without a unit
    FieldKind kind =
        FieldKind::real;  // how it is written: a number, a whole number, an answer, a name
};

/// Every value of the deck (records E1 to E5, M1 to M45, L1, L2), in the order of the deck. The
/// element records (M11, M15, M37) and the records of a layer (M21) are listed once each: they
/// repeat as their counts say. M21 without a form means a layer's material record (density,
/// thickness, fluctuation), the record a fit names.
std::span<const FieldMeaning> deckFieldMeanings();
/// Every value of the detector file, records D1 to D8 (the file's records 1 to 8).
std::span<const FieldMeaning> detectorFieldMeanings();

/// The deck value at `record` and `field` (of `form` where the record has two forms; an empty
/// form takes the first), or null.
const FieldMeaning* deckFieldMeaning(std::string_view record, int field,
                                     std::string_view form = {});
/// The detector-file value of that name ("detFwhm"), or null.
const FieldMeaning* detectorFieldMeaning(std::string_view name);

/// "source thickness (um)"; the meaning alone when it has no unit.
std::string fieldLabel(const FieldMeaning& meaning);
