// export_files.cpp: the simulated spectrum as result.n42 and result.csv (--export), for the
// analysis programs of the laboratory.
#include <ctime>

#include "common/fields.h"
#include "output/output.h"
#include "output/output_file.h"
#include "spectrum/spectrum.h"

namespace {

/// The deck's value of a float as the decimal the user wrote ("0.1", not 0.100000001490116).
double deckValue(float value) { return std::stod(freeNumber(value)); }

// A name that is all blanks or empty becomes an empty string.
std::string trimmedName(std::string_view text)
{
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? "" : std::string(text.substr(0, last + 1));
}

/// The current time in UTC as xsd:dateTime.
std::string nowUtc()
{
    // gmtime_r fills a local struct, so no shared static result is involved.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // "YYYY-MM-DDTHH:MM:SSZ" is 20 characters, so 32 leaves room for the terminating null.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void writeExportFile(const std::filesystem::path& folder, std::string_view name,
                     const std::string& text, const LineSink& console)
{
    // The message is written only after the file has been closed.
    const std::filesystem::path path = outputPath(folder, name);
    std::FILE* out = createOutputFile(path);
    std::fwrite(text.data(), 1, text.size(), out);
    closeOutputFile(out, path);
    writeLine(console, "File " + std::string(name) + " written");
}

std::string yesNo(char answer) { return isYes(answer) ? "yes" : "no"; }

}  // namespace

Spectrum simulatedSpectrum(const RunState& run)
{
    const RunParameters& p = run.params;
    Spectrum s;
    s.format = "alphasim";
    // The exported counts are a copy of the tally's energysp array.
    s.counts.assign(run.tally.energysp.begin(), run.tally.energysp.end());
    // results.dat: stored channel k is channel k + 1, which holds k + 1 <= E / binWidth < k + 2,
    // so its lower edge is binWidth (k + 1).
    const double binWidth = deckValue(p.binWidth);
    // A term of binWidth plus binWidth per channel gives binWidth (k + 1), the lower edge above.
    // With a width of 0.5, channel 0 starts at 0.5 and channel 3 at 2.0.
    s.calibration = {binWidth, binWidth, 0.0};
    s.calibrationNote =
        "alphasim binning: stored channel k (from 0) is channel k + 1 of results.dat and holds "
        "the pulses with k + 1 <= E / binWidth < k + 2 (binWidth " +
        freeNumber(p.binWidth) + " keV)";
    // Live and real time both equal the decay count, which assumes a 1 Bq source as the remarks
    // state.
    const int decays = run.counters.decaysLeft;
    s.liveTime = static_cast<double>(decays);
    s.realTime = static_cast<double>(decays);
    s.startTime = nowUtc();
    const std::string nuclide = trimmedName(p.nuclideName);
    s.title = "alphasim simulation of " + nuclide;
    s.detectorName = trimmedName(run.detector.detectorName);
    const SpectrumEfficiency efficiency = spectrumEfficiency(run);
    // These remarks record the seed, the deck values and the binning, so the exported file
    // describes the run without results.dat.
    s.remarks = {
        "Simulated spectrum written by alphasim (Monte Carlo simulation of alpha-particle "
        "spectrometry)",
        "Nuclide: " + nuclide,
        "Detector: " + s.detectorName,
        "Simulated decays: " + std::to_string(decays),
        "Efficiency (detector hits per decay, as in result.phd): " +
            freeNumber(efficiency.efficiency) + " +- " + freeNumber(efficiency.uncertainty),
        "Live time = real time = simulated decays / 1 Bq: the times assume a source of 1 Bq, so "
        "counts / live time "
        "is counts per decay",
        std::string("Seed: ") + std::to_string(run.seed[0]) + " " + std::to_string(run.seed[1]) +
            (run.options.fixedSeed ? " (--seed " + std::to_string(*run.options.fixedSeed) + ")"
                                   : " (from the clock)"),
        "Deck: source-detector distance " + freeNumber(p.sdd) + " mm, bin width " +
            freeNumber(p.binWidth) + " keV, detector FWHM " + freeNumber(run.detector.detFwhm) +
            " keV, dead layer " + freeNumber(run.detector.detDeadLayer) + " um, source thickness " +
            freeNumber(run.materials.source.thickness) + " um, " +
            std::to_string(std::max(p.layerCount, 0)) + " absorbing layers, particle diameter " +
            freeNumber(2.0f * p.particleRadius) + " um, decays spread over the source: " +
            yesNo(p.distributeDecays) + ", log-normal sizes: " + yesNo(p.lognormalSizes) +
            ", coincidences: " + yesNo(p.coincidences) + ", backing plate: " +
            yesNo(p.backingPlate) + ", emission into the cone only: " + yesNo(p.emissionToCone),
        "Calibration: channel k (from 0) spans binWidth (k + 1) <= E < binWidth (k + 2), the "
        "binning of results.dat",
    };
    return s;
}

void writeExportFiles(const RunState& run, const std::filesystem::path& folder)
{
    // When neither export is requested, the function returns before the spectrum is built and
    // before the clock is read.
    if (!run.options.exportN42 && !run.options.exportCsv) return;
    // One spectrum is built and shared by both formats, so both carry the same start time.
    const Spectrum spectrum = simulatedSpectrum(run);
    if (run.options.exportN42)
        writeExportFile(folder, "result.n42", n42Text(spectrum), run.console);
    if (run.options.exportCsv)
        writeExportFile(folder, "result.csv", csvText(spectrum), run.console);
}
