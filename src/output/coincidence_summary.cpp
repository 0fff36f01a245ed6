// coincidence_summary.cpp: what was detected together with each alpha line, on the console and
// as energy distributions in the summary file.
#include <algorithm>
#include <cstdio>
#include <string>

#include "common/console.h"
#include "output/output.h"

namespace {

/// Writes a free-form line to the summary file, when one is open.
template <typename... Items> void summaryLine(std::FILE* summary, const Items&... items)
{
    // Callers can write summary rows without checking first, since a run without a summary file
    // turns every row into a no-op here.
    if (summary != nullptr) writeLine(freeLine(items...), summary);
}

/// 100 * part / whole, or 0 for an alpha line that was never emitted.
float percentOf(int part, int whole)
{
    // For example, 3 hits out of 12 emissions give 25; with 0 emissions the result is 0 rather
    // than a division by zero.
    return whole != 0 ? 100.0f * static_cast<float>(part) / static_cast<float>(whole) : 0.0f;
}

void printCountAndPercent(std::string_view label, int count, int emissions, const LineSink& console)
{
    FormattedLine line;
    addText(line, label);
    addI(line, count, 9);
    addText(line, " (");
    addF(line, percentOf(count, emissions), 6, 2);
    addText(line, "%)");
    writeLine(console, line);
}

/// The coincident deposits of one alpha line, per detected alpha particle of that line, from the
/// bin before the first counted one to the last counted one. Nothing is written when no bin is
/// counted, or when no alpha particle of the line can have been detected (no emissions, no hits).
void writeDistribution(const RunState& run, const LibraryLine& alpha, const LineTally& counts)
{
    const std::vector<int>& bins = counts.coincidenceSpectrum;
    const auto counted = [](int c) { return c > 0; };
    // If no bin holds a count, the function returns before the decay count is read.
    const auto first = std::find_if(bins.begin(), bins.end(), counted);
    if (first == bins.end()) return;
    const int kFirst = static_cast<int>(first - bins.begin());
    // The reverse search stops on the last counted bin, and rend minus it is that bin's index plus
    // one. With counts only in bins 4 and 6 of 10, this gives kFirst 4 and kLast 6.
    const int kLast =
        static_cast<int>(bins.rend() - std::find_if(bins.rbegin(), bins.rend(), counted)) - 1;
    const int lastBin = static_cast<int>(bins.size()) - 1;
    // Starting one bin early shows the empty bin before the first count: 3 in the example above.
    // It does not do this when the first count is in bin 0, which has no bin before it, or in the
    // last bin.
    const int kStart = kFirst > 0 && kFirst < lastBin ? kFirst - 1 : kFirst;

    // Runs with particle shape 'e' take their decay count from the ellipsoid tally. All other runs
    // use the decaysLeft counter.
    const int decays =
        run.params.particleShape == 'e' ? run.tally.ellipsoidDecays : run.counters.decaysLeft;
    if (decays == 0) return;
    // The line's emissions are scaled by the share of all decays that hit the detector. For
    // example, 1000 emissions with 200 hits in 5000 decays give 40 detected alphas.
    const float detectedAlphas = static_cast<float>(counts.emissions) *
                                 static_cast<float>(run.tally.detectorHits) /
                                 static_cast<float>(decays);
    // The negated test also rejects a NaN result, not only zero or a negative value.
    if (!(detectedAlphas > 0.0f)) return;

    const float w = run.params.binWidth;
    // Each row holds the alpha energy, (k + 1) times the bin width, and the bin's count per
    // detected alpha. For example, k = 3 with a width of 0.5 gives 2.0.
    for (int k = kStart; k <= kLast; ++k) {
        const float count = static_cast<float>(bins[static_cast<std::size_t>(k)]);
        summaryLine(run.summaryFile, alpha.lineEnergy, static_cast<float>(k + 1) * w,
                    count / detectedAlphas);
    }
}

void printAlphaLine(const RunState& run, const LibraryLine& alpha, const LineTally& counts)
{
    const LineSink& console = run.console;
    FormattedLine line;
    addText(line, "Alpha line ");
    addF(line, alpha.lineEnergy, 10, 4);
    addText(line, ", Number of decays: ");
    addI(line, counts.emissions, 9);
    writeLine(console, line);
    // The line is cleared before reuse, because the add calls append to what it already holds.
    line = {};
    addText(line, "     e, g, x: ");
    addI(line, counts.electronHits, 9);
    addI(line, counts.photonHits, 9);
    addI(line, counts.xRayHits, 9);
    writeLine(console, line);
    // The sum of the three particle counts is shown as a percentage of this alpha line's
    // emissions, not of its detected alphas.
    printCountAndPercent("     Summed ", counts.electronHits + counts.photonHits + counts.xRayHits,
                         counts.emissions, console);
    printCountAndPercent("     Seen   ", counts.coincidentDecays, counts.emissions, console);
    writeLine(console, std::string(51, '-'));
    // The distribution goes to the summary file after the console block, and only when
    // writeDistribution's conditions hold.
    writeDistribution(run, alpha, counts);
}

// Both tables read tally.lines[i] for library.lines[i], so the two vectors share one index per
// line.
void printEmissionTables(const NuclideLibrary& library, const Tally& tally, const LineSink& console)
{
    writeLine(console, "Electrons:");
    writeLine(console, " Energy       Number    BSC");
    for (std::size_t i = 0; i < library.lines.size(); ++i) {
        const LibraryLine& e = library.lines[i];
        if (e.lineType != 'e') continue;
        const LineTally& counts = tally.lines[i];
        FormattedLine line;
        addF(line, e.lineEnergy, 10, 4);
        addX(line, 1);
        addI(line, counts.electronHits, 9);
        // With no detected electrons, the table prints a dash instead of the 0 that percentOf
        // would return.
        if (counts.electronHits != 0) {
            addX(line, 1);
            // Share of the detected electrons that left the detector with part of their energy.
            addF(line, percentOf(counts.escapedElectrons, counts.electronHits), 10, 4);
        } else {
            addX(line, 4);
            addText(line, "-");
        }
        writeLine(console, line);
    }
    printFree(console);
    writeLine(console, "X-rays:");
    writeLine(console, " e Energy    x Energy    Number");
    for (std::size_t i = 0; i < library.lines.size(); ++i) {
        const LibraryLine& e = library.lines[i];
        if (e.lineType != 'e') continue;
        FormattedLine line;
        addF(line, e.lineEnergy, 10, 4);
        addX(line, 1);
        addF(line, e.xRayEnergy, 10, 4);
        addX(line, 1);
        addI(line, tally.lines[i].xRayHits, 9);
        writeLine(console, line);
    }
    printFree(console);
}

}  // namespace

void printCoincidenceSummary(RunState& run)
{
    const LineSink& console = run.console;
    const RunParameters& p = run.params;
    FormattedLine line;
    addText(line, "Screening model ");
    addI(line, p.screeningModel, 2);
    writeLine(console, line);
    printFree(console);
    writeLine(console, "COINCIDENCES");
    writeLine(console, "  Number of each particle type in coincidence with parent alpha");
    writeLine(console, "  Only those particles are counted who have interacted in the detector");
    writeLine(console,
              "  Percentages: (coincidence hits to detector)/(a decays of the parent line)");
    writeLine(console, "  Percentages: alpha particle backscattering is NOT accounted for");
    printFree(console);

    summaryLine(run.summaryFile, "%Nuclide ", padText(run.library.nuclideName, nuclideNameLength));
    summaryLine(run.summaryFile, "%Detector diameter ", 2.0f * run.detector.detRadius, " mm");
    summaryLine(run.summaryFile, "%SDD ", p.sdd, " mm");
    if (isYes(p.distributeDecays))
        summaryLine(run.summaryFile, "%Source radius ", p.sourceRadius, " mm");
    summaryLine(run.summaryFile, "%");
    summaryLine(run.summaryFile, "%Elib             Ehigh         RelHt");

    // Only lines of type 'a' get a block. Lines of type 'A' are not printed here.
    for (std::size_t i = 0; i < run.library.lines.size(); ++i) {
        if (run.library.lines[i].lineType == 'a')
            printAlphaLine(run, run.library.lines[i], run.tally.lines[i]);
    }
    printFree(console);

    if (p.printEmissionTables == 1) printEmissionTables(run.library, run.tally, console);

    if (p.parallelBeam == 1) printFree(console, "Parallel beam (theta = 90 deg)");
    if (p.deadLayerLinear == 1)
        printFree(console, "Linear deposition model in the dead layer (electrons only)");
    if (p.fullTracking == 1) {
        printFree(console, "Full particle path tracking to file tracking.dat");
        // Setting the pointer to null after closing keeps a later close from touching the released
        // file.
        if (run.trackingFile != nullptr) {
            std::fclose(run.trackingFile);
            run.trackingFile = nullptr;
        }
    }
    printFree(console);
    // The name field is blank-filled, so trailing blanks are trimmed before printing.
    writeLine(console, "File " + std::string(trimRight(p.summaryFileName)) + " written");
    printFree(console);
}
