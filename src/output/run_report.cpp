// run_report.cpp: the run report on the console, the two late answers of the deck (spectrum
// listing, result files) and the closing sections.
#include <algorithm>
#include <cmath>
#include <string>

#include "common/console.h"
#include "input/deck.h"
#include "output/output.h"

namespace {

// Single-precision pi, used only for the convex source volume.
constexpr float pi = 3.1415927f;
// Turns the acos of the slot fractions into degrees for the slot table.
constexpr float degreesPerRadian = 57.2958f;

// A blank console line: printFree with no values.
void emptyLine(const LineSink& console) { printFree(console); }

/// `numerator` / `denominator`, or 0 when the denominator is zero: a report line never shows an
/// undefined ratio (a run in which nothing reached the detector, or no decays were left).
float ratioOrZero(float numerator, int denominator)
{
    // For example 50 over 200 gives 0.25, and 0 over 0 gives 0.
    return denominator != 0 ? numerator / static_cast<float>(denominator) : 0.0f;
}

/// Standard deviation of a binomial count: sqrt(h - h^2/n), 0 for n = 0. Rounding can make the
/// difference a hair below zero when every trial hit; it is then 0.
float binomialSpread(int hits, int trials)
{
    // Example: 50 hits in 200 trials give 50 - 2500/200 = 37.5, whose square root is about 6.12.
    if (trials == 0) return 0.0f;
    const float h = static_cast<float>(hits);
    return std::sqrt(std::max(h - h * h / static_cast<float>(trials), 0.0f));
}

/// "    Z, A, fraction: " lines of a material, one per element.
void printElements(const Material& material, const LineSink& console)
{
    // Only elements that are both stored and counted by elementCount are printed; a negative count
    // prints none.
    const std::size_t count = std::min(
        material.elements.size(), static_cast<std::size_t>(std::max(material.elementCount, 0)));
    for (std::size_t k = 0; k < count; ++k) {
        const Element& element = material.elements[k];
        FormattedLine line;
        addText(line, "    Z, A, fraction: ");
        addI(line, element.z, 2);
        addI(line, element.a, 4);
        addF(line, element.fraction, 8, 4);
        writeLine(console, line);
    }
}

// Prints the detector block between two blank lines: name, geometry, composition, density, shape
// fractions and slopes, the dead layer when it is positive, and which photoelectric data the run
// uses.
void printDetector(const RunState& run)
{
    const LineSink& console = run.console;
    const DetectorParameters& det = run.detector;
    emptyLine(console);
    writeLine(console, "Detector name: " + padText(det.detectorName, fileNameLength));
    FormattedLine line;
    addText(line, "Detector radius and distance (mm): ");
    addF(line, det.detRadius, 6, 2);
    // The distance comes from the run parameters (sdd), not from the detector record.
    addF(line, run.params.sdd, 6, 2);
    writeLine(console, line);
    line = {};
    addText(line, "Detector thickness (microm): ");
    addF(line, det.detThick, 9, 3);
    writeLine(console, line);
    line = {};
    addText(line, "Detector Z, A: ");
    addI(line, det.detZ, 3);
    addI(line, det.detA, 4);
    writeLine(console, line);
    line = {};
    addText(line, "Detector density: ");
    addF(line, det.detectorElementParameters[8], 6, 3);
    writeLine(console, line);
    writeLine(console, "Shape parameters:");
    line = {};
    addText(line, "Total fraction, area ratios: ");
    addF(line, det.totalFraction, 7, 3);
    addF(line, det.slowFraction, 7, 3);
    addF(line, det.slowestFraction, 7, 3);
    writeLine(console, line);
    // The slopes are held as reciprocals since the detector file was read.
    line = {};
    addText(line, "Fast, middle and slowest slope: ");
    // Taking the reciprocal again shows each slope in its original form, each f(7.2) with a blank
    // between.
    addF(line, 1.0f / det.lambda1, 7, 2);
    addX(line, 1);
    addF(line, 1.0f / det.lambda2, 7, 2);
    addX(line, 1);
    addF(line, 1.0f / det.lambda3, 7, 2);
    writeLine(console, line);
    if (det.detDeadLayer > 0.0f) {
        line = {};
        addText(line, "Dead layer thickness (microm): ");
        addF(line, det.detDeadLayer, 8, 2);
        writeLine(console, line);
    }
    writeLine(console, run.photo.tabulated ? "Using tabulated photoelectric data"
                                           : "Using analytical photoelectric model");
    emptyLine(console);
}

// Prints only the particle lines that apply to the run's switches, then the particle material when
// a radius is set.
void printParticle(const RunState& run)
{
    const LineSink& console = run.console;
    const RunParameters& p = run.params;
    FormattedLine line;
    if (p.lognormalSizes != 'y') {
        addText(line, "Number of decays per particle: ");
        // Decays per particle are left out with log-normal sizes, where particles differ in size.
        addI(line, run.counters.decaysThisCall, 7);
        writeLine(console, line);
    }
    if (!isYes(p.distributeDecays)) {
        line = {};
        addText(line, "Particle position (x,y): (");
        addF(line, p.particleX, 6, 2);
        addF(line, p.particleY, 6, 2);
        addText(line, ")");
        writeLine(console, line);
    }
    if (p.particleShape == 'e') {
        line = {};
        addText(line, "Particle semidiam. (microm), active part: ");
        // The semi-axes are doubled before printing, so the three values are full axis lengths.
        addF(line, 2.0f * p.semiAxisA, 7, 3);
        addX(line, 1);
        addF(line, 2.0f * p.semiAxisB, 7, 3);
        addX(line, 1);
        addF(line, 2.0f * p.semiAxisC, 7, 3);
        writeLine(console, line);
    }
    if (p.particleShape == 'b' && p.lognormalSizes != 'y') {
        line = {};
        addText(line, "Particle radius (microm), active part: ");
        addF(line, p.particleRadius, 7, 3);
        writeLine(console, line);
    }
    // The material block depends on particleRadius alone, whatever the shape.
    if (p.particleRadius > 0.0f) {
        const Material& particle = run.materials.particle;
        line = {};
        addText(line, "Particle dens: ");
        addF(line, particle.density, 8, 4);
        addText(line, ", Zeff: ");
        addF(line, particle.zeff, 6, 2);
        writeLine(console, line);
        printElements(particle, console);
    }
}

/// The statistics of the log-normal diameters, from the deck's mean and GSTD.
void printLognormalBlock(const RunState& run)
{
    const LineSink& console = run.console;
    const float mean = run.params.meanDiameter;
    const float gstd = run.params.gstd;
    // With s = ln GSTD, the mode is mean·exp(-1.5 s²) and the median mean·exp(-0.5 s²): mean 2 and
    // GSTD e give s = 1, a mode of about 0.45 and a median of about 1.21; GSTD 1 makes both equal
    // to the mean.
    const float lnG = std::log(gstd);
    emptyLine(console);
    writeLine(console, "Lognormal distribution:");
    FormattedLine line;
    addText(line, "Mean of d and GSTD: ");
    addF(line, mean, 6, 2);
    addX(line, 1);
    addF(line, gstd, 6, 2);
    writeLine(console, line);
    line = {};
    addText(line, "Mode of d and (arithmetic) STD: ");
    addF(line, mean * std::exp(-1.5f * lnG * lnG), 6, 2);
    addX(line, 1);
    // The arithmetic STD is taken from the source state, not computed here.
    addF(line, run.source.stdDiameter, 6, 2);
    writeLine(console, line);
    line = {};
    addText(line, "Median of d: ");
    addF(line, mean * std::exp(-0.5f * lnG * lnG), 6, 2);
    writeLine(console, line);
    line = {};
    addText(line, "Cutoff diameter: ");
    // The cutoff is held as a radius and shown as a diameter.
    addF(line, 2.0f * run.params.cutoffRadius, 6, 2);
    addText(line, " microm");
    writeLine(console, line);
}

// Prints the spread-source block only when decays are distributed: the decay total, the log-normal
// statistics for spherical particles with log-normal sizes, and the source radius.
void printDistribution(const RunState& run)
{
    const LineSink& console = run.console;
    const RunParameters& p = run.params;
    if (!isYes(p.distributeDecays)) return;
    FormattedLine line;
    addText(line, "Total number of decays: ");
    // This is the total as read from the deck; the result lines below divide by decaysLeft
    // instead.
    addI(line, run.totalDecaysAsRead, 9);
    writeLine(console, line);
    if (p.particleShape == 'b' && p.lognormalSizes == 'y') printLognormalBlock(run);
    emptyLine(console);
    line = {};
    addText(line, "Source radius (mm): ");
    addF(line, p.sourceRadius, 7, 3);
    writeLine(console, line);
}

/// Mean depth (um) of the first `decaysLeft` rows of the position table, 0 when there are none.
float meanDepth(const RunState& run)
{
    const int n = run.counters.decaysLeft;
    const std::size_t rows =
        std::min(run.source.coords.size(), static_cast<std::size_t>(std::max(n, 0)));
    float sum = 0.0f;
    // Column 2 is the depth; the sum covers at most decaysLeft rows and is divided by decaysLeft,
    // so 3 decays at depths 1, 2 and 3 give 2.
    for (std::size_t i = 0; i < rows; ++i) sum += run.source.coords[i][2];
    return ratioOrZero(sum, n);
}

void printSource(const RunState& run)
{
    const LineSink& console = run.console;
    const RunParameters& p = run.params;
    const Material& source = run.materials.source;
    const float t = source.thickness;
    const float r = p.sourceRadius;
    const float tc = p.convexCentralThickness;
    // Volume example with r = 10, tc = 5, ts = 9: 100·pi·5·0.001 + 4·100·(pi/2)·0.001, about 1.571
    // + 0.628 = 2.199 cubic mm.
    const float ts = p.convexSideThickness;
    // Convex source volume (mm3): a flat disc of the central thickness plus a lens-shaped rim.
    const float volume = r * r * pi * tc * 0.001f + (ts - tc) * r * r * (pi / 2.0f) * 0.001f;

    emptyLine(console);
    FormattedLine line;
    addText(line, "Source dens: ");
    addF(line, source.density, 8, 4);
    addText(line, ", thickness: ");
    addF(line, t, 10, 4);
    addText(line, ", Zeff: ");
    addF(line, source.zeff, 6, 2);
    writeLine(console, line);
    printElements(source, console);
    // A zero thickness leaves out both the mean depth and the blank line after it.
    if (t > 0.0f) {
        // The mean depth comes from the position table, which exists only when the decays are
        // spread over the source; a single particle has no table, so the line is left out.
        if (run.source.coordsCreated) {
            line = {};
            addText(line, "Mean depth inside the source: ");
            addF(line, meanDepth(run), 6, 3);
            writeLine(console, line);
        }
        emptyLine(console);
    }
    // The exponential-depth and convex-source blocks exclude each other; with both switches set
    // only the exponential one is printed.
    if (isYes(p.expDepth)) {
        line = {};
        addText(line, "Exponential distribution, fraction = ");
        addF(line, p.expFraction, 6, 2);
        addText(line, ", half-thickness = ");
        addF(line, p.expHalfDepth, 6, 2);
        addText(line, " microm");
        writeLine(console, line);
        if (t > 0.0f) {
            line = {};
            addText(line, "Number of particles left in the source: ");
            // The count shown is decaysLeft, the same divisor the result lines use.
            addI(line, run.counters.decaysLeft, 8);
            writeLine(console, line);
        }
    } else if (isYes(p.convexSource)) {
        line = {};
        addText(line, "Convex source, central thickness = ");
        addF(line, tc, 7, 3);
        addText(line, ", side thickness = ");
        addF(line, ts, 7, 3);
        writeLine(console, line);
        line = {};
        addText(line, "Source volume = ");
        addF(line, volume, 7, 3);
        addText(line, " cubic mm, mass = ");
        // Mass is volume times source density, printed as mg: 2.199 cubic mm at density 2 gives
        // 4.398.
        addF(line, volume * source.density, 7, 3);
        addText(line, " mg");
        writeLine(console, line);
        line = {};
        addText(line, "Thickness fluctuations (absolute): ");
        addF(line, source.thicknessFluctuation, 7, 3);
        addText(line, " microm");
        writeLine(console, line);
    }
    if (p.emissionToCone == 'y')
        writeLine(console, "--> Alpha particle emission to source-detector cone");
}

// Prints each absorbing layer, at most as many as are both counted and stored, with its elements,
// then the integration step and, with range tables, a note that the step is unused.
void printLayers(const RunState& run)
{
    const LineSink& console = run.console;
    const int count = run.params.layerCount;
    FormattedLine line;
    if (count > 0) {
        emptyLine(console);
        addText(line, "Absorbing layers (");
        addI(line, count, 1);
        addText(line, "):");
        writeLine(console, line);
        const std::size_t layers =
            std::min(run.materials.layers.size(), static_cast<std::size_t>(count));
        for (std::size_t k = 0; k < layers; ++k) {
            const Material& layer = run.materials.layers[k];
            line = {};
            // Layers are numbered from 1 in the listing.
            addI(line, static_cast<long long>(k) + 1, 2);
            addText(line, ", dens: ");
            addF(line, layer.density, 8, 4);
            addText(line, ", Zeff: ");
            addF(line, layer.zeff, 6, 2);
            addText(line, ", thickness: ");
            addF(line, layer.thickness, 10, 4);
            addText(line, ", th.fluct: ");
            addF(line, layer.thicknessFluctuation, 8, 4);
            writeLine(console, line);
            printElements(layer, console);
        }
        emptyLine(console);
    }
    line = {};
    addText(line, "Integration step (microm): ");
    addF(line, run.params.integrationStep, 6, 3);
    addText(line, " (for densities below 0.01 g/cm3 ");
    // The same number is printed a second time with mm as its unit, for media below 0.01 g/cm3.
    addF(line, run.params.integrationStep, 6, 3);
    addText(line, " mm)");
    writeLine(console, line);
    if (run.options.rangeTables)
        writeLine(console,
                  "Energy loss from range tables (CSDA): the integration step is not used");
    emptyLine(console);
}

// Prints the hit statistics, means, absorption count and the broadening notes; which divisor each
// line uses depends on the emission mode and the particle shape.
void printResults(const RunState& run)
{
    const LineSink& console = run.console;
    const RunParameters& p = run.params;
    const int hits = run.tally.detectorHits;
    const int decays = run.counters.decaysLeft;
    const int ellipsoidDecays = run.tally.ellipsoidDecays;
    const float h = static_cast<float>(hits);
    FormattedLine line;
    // With emission into the cone only raw hits are shown; otherwise spheres divide by decaysLeft,
    // ellipsoids by ellipsoidDecays, and any other shape prints no solid-angle line.
    if (p.emissionToCone != 'y') {
        if (p.particleShape == 'b') {
            addText(line, "Fraction of solid angle, hits (incl absorbed), hits error: ");
            // Example: 1000 hits of 10000 decays give 0.10000 and a spread of sqrt(1000 - 100) =
            // 30.00.
            addF(line, ratioOrZero(h, decays), 7, 5);
            addX(line, 1);
            addI(line, hits, 8);
            addX(line, 1);
            addF(line, binomialSpread(hits, decays), 9, 2);
            writeLine(console, line);
        } else if (p.particleShape == 'e') {
            addText(line, "Fraction of solid angle, hits (incl absorbed), hits error: ");
            addF(line, ratioOrZero(h, ellipsoidDecays), 7, 5);
            addX(line, 1);
            addI(line, hits, 10);
            addX(line, 1);
            // For ellipsoids the spread is rounded to a whole count and shown as i(10).
            addI(line, std::lround(binomialSpread(hits, ellipsoidDecays)), 10);
            writeLine(console, line);
        }
    } else {
        addText(line, "Hits to detector (incl absorbed): ");
        addI(line, hits, 8);
        writeLine(console, line);
    }
    emptyLine(console);
    if (p.alphaTracking == 1) {
        line = {};
        addText(line, "Alpha backscattering: ");
        addI(line, run.tally.backscatterCount, 6);
        writeLine(console, line);
    }
    line = {};
    addText(line, "Average dist travelled inside the particle (microm) ");
    // The mean path inside the particle is taken per hit, not per decay.
    addF(line, ratioOrZero(run.sums.sumParticlePath, hits), 7, 3);
    writeLine(console, line);
    if (p.particleShape == 'b' || p.particleShape == 'e') {
        // Mean x, y and z are per decay (decaysLeft for spheres, ellipsoidDecays for ellipsoids),
        // while <r> is per hit.
        const int n = p.particleShape == 'b' ? decays : ellipsoidDecays;
        line = {};
        addText(line, "<x>, <y>, <z>, <r> = ");
        addF(line, ratioOrZero(run.sums.sumX, n), 7, 3);
        addF(line, ratioOrZero(run.sums.sumY, n), 7, 3);
        addF(line, ratioOrZero(run.sums.sumZ, n), 7, 3);
        addF(line, ratioOrZero(run.sums.sumR, hits), 7, 3);
        writeLine(console, line);
    }
    line = {};
    addText(line, "Totally absorbed:");
    addX(line, 1);
    addI(line, run.tally.totallyAbsorbed, 8);
    writeLine(console, line);
    emptyLine(console);
    // The convolution note appears only for a positive FWHM, the straggling note only for positive
    // straggling.
    if (run.detector.detFwhm > 0.0f) {
        line = {};
        addText(line, "Gaussian convolution with FWHM ");
        addF(line, run.detector.detFwhm, 6, 2);
        addText(line, " keV");
        writeLine(console, line);
    }
    if (p.straggling > 0.0f) writeLine(console, "Gaussian energy loss straggling included");
}

/// The console listing: from four channels before the first counted one (not before channel 1)
/// to the last channel; an empty spectrum shows its last four channels.
void listSpectrum(const RunState& run)
{
    const LineSink& console = run.console;
    const std::vector<int>& spectrum = run.tally.energysp;
    const int channels = static_cast<int>(spectrum.size());
    const auto firstCounted =
        std::find_if(spectrum.begin(), spectrum.end(), [](int c) { return c > 0; });
    // With 100 channels and the first count at stored index 9 (channel 10) the listing starts at
    // channel 6; with nothing counted it starts at 97, so channels 97 to 100 show; an empty vector
    // lists nothing.
    int start = channels - 3;
    if (firstCounted != spectrum.end()) {
        start = static_cast<int>(firstCounted - spectrum.begin()) + 1 - 4;
    }
    // A count in the first four channels would give a start below 1, which is raised to channel 1.
    start = std::max(start, 1);
    for (int i = start; i <= channels; ++i) {
        // Listing channel i reads stored index i - 1, the same numbering as results.dat.
        writeLine(console,
                  channelLine(i, run.params.binWidth, spectrum[static_cast<std::size_t>(i) - 1]));
    }
}

void writeResultFiles(RunState& run, const std::filesystem::path& folder)
{
    const SpectrumEfficiency efficiency = spectrumEfficiency(run);
    writeSpectrumFile(folder, run.tally.energysp, efficiency.efficiency, efficiency.uncertainty,
                      run.params.binWidth, run.detector.detectorName, run.switches, run.console);
    writeResultsFile(folder, run.tally.energysp, run.params.binWidth, run.console);
    if (isYes(run.params.distributeDecays)) {
        writePositionFile(folder, run.source.coords, run.counters.decaysLeft, run.console);
    }
    writeExportFiles(run, folder);
}

/// Largest count of a slot table, for normalising it.
float largestCount(const std::array<int, 20>& slots)
{
    // The 20 slots are never empty, so max_element always points at a value; an all-zero table
    // gives 0, which the caller checks before dividing.
    return static_cast<float>(*std::max_element(slots.begin(), slots.end()));
}

}  // namespace

// An empty folder path sends the result files to the working directory.
void printRunReport(RunState& run) { printRunReport(run, {}); }

void printRunReport(RunState& run, const std::filesystem::path& folder)
{
    const LineSink& console = run.console;
    printDetector(run);
    printParticle(run);
    printDistribution(run);
    printSource(run);
    printLayers(run);
    printResults(run);

    // L1 is asked before L2, and both only after the report lines above, so the listing and the
    // file messages follow the results block.
    if (readYesNo(run.deck, run.params.answer, "L1")) listSpectrum(run);
    if (readYesNo(run.deck, run.params.answer, "L2")) writeResultFiles(run, folder);
    emptyLine(console);

    // The coincidence summary is skipped for a nuclide named dummy, trailing blanks ignored.
    if (run.params.coincidences == 'y' && trimRight(run.params.nuclideName) != "dummy") {
        printCoincidenceSummary(run);
    }
}

void printClosingSections(RunState& run)
{
    const LineSink& console = run.console;
    const RunParameters& p = run.params;
    // The backing block needs a backing plate and either coincidences or alpha tracking.
    if (p.backingPlate == 'y' && (p.coincidences == 'y' || p.alphaTracking == 1)) {
        const Material& backing = run.materials.backing;
        // With no backing elements a default Element is printed in place of the first.
        const Element first = backing.elements.empty() ? Element{} : backing.elements.front();
        writeLine(console, "Source backing plate included");
        FormattedLine line;
        addText(line, "Backing Z, A: ");
        addI(line, first.z, 2);
        addText(line, ", ");
        addI(line, first.a, 3);
        writeLine(console, line);
        line = {};
        addText(line, "Backing thickness: ");
        // The stored thickness is divided by 1000 to print it in mm.
        addF(line, backing.thickness / 1000.0f, 7, 4);
        addText(line, " mm");
        writeLine(console, line);
        line = {};
        addText(line, "Backing density: ");
        addF(line, backing.density, 7, 4);
        addText(line, ", Zeff: ");
        addF(line, backing.zeff, 6, 2);
        writeLine(console, line);
    }
    if (p.printAngleSlots == 1) {
        const auto& backingSlots = run.tally.angleSlotsBacking;
        const auto& sourceSlots = run.tally.angleSlotsSource;
        const float backingMax = largestCount(backingSlots);
        const float sourceMax = largestCount(sourceSlots);
        printFree(console, "Slot            Backing        Source");
        for (int k = 1; k <= 20; ++k) {
            const std::size_t slot = static_cast<std::size_t>(k) - 1;
            // Slot k is labelled with acos(k/20) in degrees: k = 10 gives 60, k = 20 gives 0.
            const float angle = std::acos(static_cast<float>(k) / 20.0f) * degreesPerRadian;
            // A column without any count is shown as zeros rather than 0/0.
            const float backing =
                backingMax > 0.0f ? static_cast<float>(backingSlots[slot]) / backingMax : 0.0f;
            const float source =
                sourceMax > 0.0f ? static_cast<float>(sourceSlots[slot]) / sourceMax : 0.0f;
            // Each column is scaled to its own largest count, so the busiest slot of a column
            // shows 1.
            printFree(console, angle, backing, source);
        }
    }
}
