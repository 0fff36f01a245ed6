// nuclide_library.h: loading the run's nuclide from the library file, and the post-processing
// and validation of its decay scheme.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/console.h"
#include "common/decay_data.h"
#include "common/run_parameters.h"

/// The most lines a nuclide may declare; the richest decay schemes have a few thousand.
constexpr int maxLibraryLines = 10000;
/// The highest line energy (keV) a library may give: no nuclide emits anything near 20 MeV.
constexpr float maxLineEnergy = 20000.0f;
/// The most channels the coincidence histograms of all alpha lines may have together (40 MB).
constexpr long long maxHistogramChannels = 10000000;

/// Loads the lines of `nuclideName` (10 characters, blank-filled) from the library file
/// `libraryFileName` (200 characters, blank-filled) in `folder` (empty: the working directory;
/// messages name the file as `libraryFileName` does). "dummy" gives the one-line alpha library
/// without opening any file. A nuclide that is not in the file gives an empty library. Ends the
/// run on a reader error (IERR 127), on more lines than declared (IERR 128), on a nuclide
/// that declares its number of lines more than once or more than maxLibraryLines of them. The
/// records grow with the line elements read; those declared but not given start zeroed. Its
/// warnings (a sign in a dubious place) and the IERR 127 line go to `console`.
NuclideLibrary loadLibrary(std::string_view nuclideName, std::string_view libraryFileName,
                           const LineSink& console, const std::filesystem::path& folder = {});

/// The value of a library text (at most 20 characters, left-adjusted), built place by place in
/// 32-bit arithmetic. Writes the warning IWARN 106 or 107 to `console` for a sign that is not the
/// first character.
float parseLibraryNumber(std::string_view text, const LineSink& console);

/// Completes the loaded library for the run: the dummy line's energy, the coincidence
/// histograms of the alpha lines ('a'), the summary lines, the alpha yields normalised to 1 and
/// `params.alphaEnergy` (keV) replaced by the highest alpha line. Then, when
/// `params.coincidences` is 'y' or 'Y', validates the decay scheme (validateLibrary). An energy
/// above maxLineEnergy (the dummy's excepted) or histograms of more than maxHistogramChannels
/// channels together stop the run whatever the answer. The nuclide and its alpha lines are
/// listed on `console`.
void postProcessLibrary(NuclideLibrary& library, RunParameters& params, const LineSink& console);

/// Checks that every cascade can run to its end: record count, chains, signs, line types,
/// branching sums, electron-line data and closed loops of levels. The first failure writes its
/// message to `console` and stops the run with "STOP".
void validateLibrary(const NuclideLibrary& library, const LineSink& console);
