// validation.cpp: completes the loaded library for the run and checks its decay scheme.
#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fields.h"
#include "common/stop.h"
#include "library/nuclide_library.h"

namespace {

/// A check that failed, with its message, on the way out to the entry point that writes it.
struct ValidationFailure {
    FormattedLine message;
};

[[noreturn]] void failValidation(const FormattedLine& message) { throw ValidationFailure{message}; }

/// Runs the checks of `body`: the message of a failure goes with the report to `console`; the
/// stop itself only says "STOP".
template <typename Body> void reportingFailure(const LineSink& console, Body body)
{
    try {
        body();
    } catch (const ValidationFailure& failure) {
        writeLine(console, failure.message);
        stopRun("STOP");
    }
}

FormattedLine errorLine(int number, std::string_view message)
{
    FormattedLine line;
    addText(line, errorText(number, message));
    return line;
}

[[noreturn]] void failState(int number, std::string_view message, int state)
{
    FormattedLine line = errorLine(number, message);
    addI(line, state, 3);
    failValidation(line);
}

bool hasLinesFrom(const NuclideLibrary& library, int state)
{
    return std::any_of(library.lines.begin(), library.lines.end(),
                       [state](const LibraryLine& line) { return line.initialState == state; });
}

/// Sums the yields of the lines that leave `state` and checks their level numbers.
void checkBranching(const NuclideLibrary& library, int state)
{
    float sum = 0.0f;
    for (const LibraryLine& line : library.lines) {
        if (line.initialState != state) continue;
        sum = sum + line.lineYield;
        if (line.finalState < 0 || line.finalState == line.initialState) {
            FormattedLine message = errorLine(134, "Error in state indices: initial, final = ");
            addI(message, line.initialState, 3);
            addI(message, line.finalState, 3);
            failValidation(message);
        }
    }
    if (std::fabs(1.0f - sum) > 1.0e-5f) {
        FormattedLine message = errorLine(135, "Yields not normalised: Initial state = ");
        addI(message, state, 3);
        addText(message, ", summed yield = ");
        addF(message, sum, 8, 6);
        failValidation(message);
    }
}

/// The cascade ends at a level that no line leaves. A set of levels whose lines (of positive
/// yield, the only ones ever chosen) all lead back into the set would never end; the checks
/// above cannot see such a loop, so every level is followed down here.
void checkLoops(const NuclideLibrary& library)
{
    std::vector<int> levels;
    for (const LibraryLine& line : library.lines) {
        levels.push_back(line.initialState);
        levels.push_back(line.finalState);
    }
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());

    std::vector<char> canEnd(levels.size(), 0);
    auto levelIndex = [&levels](int state) {
        return static_cast<std::size_t>(std::lower_bound(levels.begin(), levels.end(), state) -
                                        levels.begin());
    };
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (!hasLinesFrom(library, levels[i])) canEnd[i] = 1;
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (const LibraryLine& line : library.lines) {
            const std::size_t from = levelIndex(line.initialState);
            if (canEnd[from] == 0 && line.lineYield > 0.0f &&
                canEnd[levelIndex(line.finalState)] != 0) {
                canEnd[from] = 1;
                changed = true;
            }
        }
    }
    if (std::all_of(canEnd.begin(), canEnd.end(), [](char c) { return c != 0; })) return;
    FormattedLine message;
    addText(message, "ERROR: Closed loop in the decay scheme, the cascade never ends from states");
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (canEnd[i] == 0) addI(message, levels[i], 3);
    }
    failValidation(message);
}

/// Bins of the histograms from 0 to twice the highest non-alpha energy: room for the sum of
/// several coincident deposits.
int histogramBins(float emax, float binWidth)
{
    const float top = emax / binWidth + 1.0f;
    if (!(top < 1.0e9f)) stopRun("Allocation failed (coincidenceSpectrum)!");
    return static_cast<int>(2 * static_cast<long long>(top) + 1);
}

[[noreturn]] void failEnergy(std::size_t index, std::string_view field, float energy)
{
    FormattedLine message;
    addText(message, "ERROR: Energy no nuclide has, line ");
    addI(message, static_cast<long long>(index) + 1, 3);
    addText(message, ": " + std::string(field) + " " + freeNumber(energy) + " keV (at most " +
                         freeNumber(maxLineEnergy) + " keV)");
    failValidation(message);
}

/// Line energies far beyond any decay's would size the coincidence histograms (twice the
/// highest energy, in bins of the channel width) at gigabytes. Checked whether or not the
/// scheme is validated, since the histograms are made in any case. The X-ray and Auger
/// energies count only on electron lines, the only ones that use them.
void checkLineEnergies(const NuclideLibrary& library)
{
    for (std::size_t i = 0; i < library.lines.size(); ++i) {
        const LibraryLine& line = library.lines[i];
        if (line.lineEnergy > maxLineEnergy) failEnergy(i, "lineEnergy", line.lineEnergy);
        if (line.lineType != 'e') continue;
        if (line.xRayEnergy > maxLineEnergy) failEnergy(i, "xRayEnergy", line.xRayEnergy);
        if (line.augerEnergy > maxLineEnergy) failEnergy(i, "augerEnergy", line.augerEnergy);
    }
}

/// Every alpha line has a histogram of its own: their channels together are held to the limit
/// of the spectrum.
void checkHistogramChannels(const NuclideLibrary& library, float emax, float binWidth)
{
    const auto alphaLines = static_cast<long long>(
        std::count_if(library.lines.begin(), library.lines.end(),
                      [](const LibraryLine& line) { return line.lineType == 'a'; }));
    const long long channels = alphaLines * library.coincidenceBins;
    if (channels <= maxHistogramChannels) return;
    stopRun("ERROR: the coincidence histograms would need " + std::to_string(channels) +
            " channels (" + std::to_string(alphaLines) + " alpha lines of " +
            std::to_string(library.coincidenceBins) +
            " channels: twice the highest energy of the other lines, " + freeNumber(emax) +
            " keV, in bins of " + freeNumber(binWidth) + " keV); at most " +
            std::to_string(maxHistogramChannels) +
            " are supported: check the bin width (deck record M12)");
}

void checkDecayScheme(const NuclideLibrary& library)
{
    const int recordCount = static_cast<int>(library.lines.size());
    if (recordCount != library.numberOfLines) {
        FormattedLine message = errorLine(129, "Number of data records does not match: ");
        addI(message, library.numberOfLines, 3);
        addI(message, recordCount, 3);
        failValidation(message);
    }
    for (const LibraryLine& line : library.lines) {
        if (line.finalState != 1 && !hasLinesFrom(library, line.finalState)) {
            failState(130, "Broken decay chain, no route found for state ", line.finalState);
        }
        if (line.lineEnergy < 0.0f) {
            FormattedLine message = errorLine(131, "Negative line energy: initial state, energy: ");
            addI(message, line.initialState, 3);
            addF(message, line.lineEnergy, 8, 4);
            failValidation(message);
        }
        if (line.lineYield < 0.0f) {
            FormattedLine message = errorLine(132, "Negative line yield: initial state, yield: ");
            addI(message, line.initialState, 3);
            addF(message, line.lineYield, 8, 4);
            failValidation(message);
        }
        if (line.lineType != 'a' && line.lineType != 'g' && line.lineType != 'e') {
            FormattedLine message = errorLine(133, "Undefined line type found: ");
            addText(message, std::string(1, line.lineType));
            failValidation(message);
        }
        // Formed once per line that leaves the level, as the library has always been checked.
        checkBranching(library, line.initialState);
        if (line.lineType == 'e') {
            if (line.xRayEnergy <= 0.0f) {
                failState(136, "X-ray line not found for electron line. Initial state = ",
                          line.initialState);
            }
            if (line.augerEnergy <= 0.0f) {
                failState(140, "Invalid Auger energy. Initial state = ", line.initialState);
            }
            if (line.fluorYield < 0.0f) {
                failState(141, "Invalid fluorescence yield. Initial state = ", line.initialState);
            }
        }
    }
    checkLoops(library);
}

}  // namespace

void validateLibrary(const NuclideLibrary& library, const LineSink& console)
{
    reportingFailure(console, [&] { checkDecayScheme(library); });
}

void postProcessLibrary(NuclideLibrary& library, RunParameters& params, const LineSink& console)
{
    if (trimRight(params.nuclideName) == "dummy" && !library.lines.empty()) {
        library.lines[0].lineEnergy = params.alphaEnergy;
    }

    // The dummy's energy is the deck's, which the spectrum's channel limit guards.
    if (trimRight(params.nuclideName) != "dummy")
        reportingFailure(console, [&] { checkLineEnergies(library); });
    float emax = 0.0f;
    for (const LibraryLine& line : library.lines) {
        if (line.lineType != 'a' && line.lineType != 'A') emax = std::max(emax, line.lineEnergy);
    }
    library.coincidenceBins = histogramBins(emax, params.binWidth);
    checkHistogramChannels(library, emax, params.binWidth);

    FormattedLine nuclide;
    addText(nuclide, "Nuclide:");
    addX(nuclide, 1);
    addText(nuclide, padText(library.nuclideName, nuclideNameLength));
    writeLine(console, nuclide);
    FormattedLine count;
    addText(count, "Number of library lines:");
    addX(count, 1);
    addI(count, library.numberOfLines, 2);
    writeLine(console, count);

    float alphaYieldSum = 0.0f;
    params.alphaEnergy = 0.0f;
    for (const LibraryLine& line : library.lines) {
        if (line.lineType != 'a') continue;
        alphaYieldSum = alphaYieldSum + line.lineYield;
        params.alphaEnergy = std::max(params.alphaEnergy, line.lineEnergy);
        FormattedLine found;
        addText(found, "Alpha line found at ");
        addF(found, line.lineEnergy, 9, 4);
        addText(found, ", yield ");
        addF(found, line.lineYield, 6, 4);
        writeLine(console, found);
    }
    // Alpha lines that all have yield 0 keep it, rather than becoming 0/0.
    if (alphaYieldSum != 0.0f) {
        for (LibraryLine& line : library.lines) {
            if (line.lineType == 'a') line.lineYield = line.lineYield / alphaYieldSum;
        }
    }

    if (isYes(params.coincidences)) validateLibrary(library, console);
}
