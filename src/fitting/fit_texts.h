// fit_texts.h: the deck and detector file a fit starts from, the places of their values, and
// the same texts with other values written in. A fit changes values in the text and has the
// simulation read it again, so that every value passes the readers' own checks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/records.h"
#include "fitting/fit_config.h"

/// The deck and detector file of a fit, with the places of their values.
struct FitTexts {
    std::string deck;  // as the simulations read it: M3 and M44 name files the fit can open
    std::vector<RecordPlace> deckPlaces;
    std::string detectorFileName;  // as the deck names it (record M44)
    std::string detectorPath;      // where the fit reads it
    std::string detector;
    std::vector<RecordPlace> detectorPlaces;
    std::string libraryFileName;  // as the deck names it (record M3)
    std::string libraryPath;      // where the fit reads it
    std::string nuclideName;      // the deck's nuclide (record M4)
    std::vector<std::string>
        warnings;  // the deck's and the detector file's, as read, each naming its source
    std::vector<std::string> notes;  // where a file came from, when not from `folder`
};

/// Reads the deck `deckText`, and the detector file it names, as a fit starts from them: where
/// each record's values stand, and what the readers warn about. The
/// files the deck names are those of `folder`, as for alphasim run there; a nuclide library
/// that is not there comes from the installed data folder (and a note says so). Throws
/// FitError for a deck or detector file that does not read.
FitTexts readFitTexts(const std::string& deckText, const std::filesystem::path& folder = {});

/// The place of a parameter's value in the deck or detector file; a FitError when the deck does
/// not read that record or field, or when it is not a number of its own, or for a correction of
/// the measured energies (which has none).
const FieldPlace& parameterPlace(const FitTexts& texts, const FitParameter& parameter);
/// The value a parameter has in the texts as read, when it reads as a number.
std::optional<double> valueAsRead(const FitTexts& texts, const FitParameter& parameter);

/// The deck and detector file with the given values (one per parameter; corrections of the
/// measured energies are not theirs), `decays` in M28 and, unless empty, `nuclide` in M4.
struct EditedTexts {
    std::string deck, detector;
};
EditedTexts textsWith(const FitTexts& texts, const std::vector<FitParameter>& parameters,
                      const std::vector<double>& values, int decays,
                      const std::string& nuclide = {});
/// `deck` (made by textsWith) as a deck of its own folder: M3 and M44 name the library and the
/// detector file by their file names, for copies of them beside it.
std::string standaloneDeck(const FitTexts& texts, const std::string& deck);

/// `text` with the value at `place` replaced by `value`.
std::string replaceValue(const std::string& text, const FieldPlace& place,
                         const std::string& value);
/// A number as a deck value: the shortest form that reads back as the same float.
std::string deckNumber(double value);

/// The path of the file `name` as a program run in `folder` would open it ("" is the working
/// folder; an absolute name stays as it is).
std::string pathInFolder(const std::filesystem::path& folder, const std::string& name);
/// A whole file's bytes; FitError naming it as `what` when it cannot be read.
std::string readWholeFile(const std::filesystem::path& path, const std::string& what);
/// Writes `text` to `path`; FitError naming it when that fails.
void writeWholeFile(const std::filesystem::path& path, const std::string& text);
