// detector_response.cpp: the spectrum, the detector's low-energy tail and Gaussian resolution,
// and the channel count of one registered decay.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <new>
#include <string>

#include "common/fields.h"
#include "common/float_math.h"
#include "common/random.h"
#include "common/stop.h"
#include "transport/source.h"

namespace {

constexpr float fwhmPerSigma = 2.355f;  // FWHM of a Gaussian over its standard deviation
constexpr float leastCoincidentEnergy =
    0.0001f;  // keV; smaller coincident sums are not histogrammed

/// Truncation toward zero of a float quotient, in double: exact for every float, and an
/// absurd quotient (even an infinite one) stays what it is instead of wrapping.
double truncated(float value) { return std::trunc(static_cast<double>(value)); }

/// The channel count as the message gives it: a whole number while it is one, else its size.
std::string channelCountText(double channels)
{
    if (!(channels <= static_cast<double>(FLT_MAX))) return "more than " + freeNumber(FLT_MAX);
    if (channels < 1.0e15) return std::to_string(static_cast<long long>(channels));
    return freeNumber(static_cast<float>(channels));  // the digits the inputs carry
}

/// 3 FWHM/bin + E/bin + 50, each quotient truncated on its own, in a type that cannot overflow.
double channelCount(float detFwhm, float binWidth, float alphaEnergy)
{
    return 3.0 * truncated(detFwhm / binWidth) + truncated(alphaEnergy / binWidth) + 50.0;
}

}  // namespace

int spectrumChannels(float detFwhm, float binWidth, float alphaEnergy)
{
    const double channels = channelCount(detFwhm, binWidth, alphaEnergy);
    if (!(channels >= 0.0)) return 0;
    if (channels > static_cast<double>(maxSpectrumChannels)) return maxSpectrumChannels + 1;
    return static_cast<int>(channels);
}

void createSpectrum(float detFwhm, float binWidth, float alphaEnergy, std::vector<int>& energysp)
{
    const double channels = channelCount(detFwhm, binWidth, alphaEnergy);
    // A mistyped FWHM or bin width would otherwise have the run fill memory and write result
    // files of many gigabytes; no real spectrum comes near this many channels.
    if (channels > static_cast<double>(maxSpectrumChannels)) {
        stopRun("ERROR: the spectrum would need " + channelCountText(channels) +
                " channels (detector FWHM " + freeNumber(detFwhm) + " keV, bin width " +
                freeNumber(binWidth) + " keV, highest alpha line " + freeNumber(alphaEnergy) +
                " keV); at most " + std::to_string(maxSpectrumChannels) +
                " are supported: check the FWHM (detector file record 3) and the bin width (deck "
                "record M12)");
    }
    try {
        energysp.assign(static_cast<std::size_t>(spectrumChannels(detFwhm, binWidth, alphaEnergy)),
                        0);
    } catch (const std::bad_alloc&) {
        stopRun("Allocation failed (energysp)!");
    }
}

void createLineTallies(const NuclideLibrary& library, Tally& tally)
{
    tally.lines.assign(library.lines.size(), LineTally{});
    for (std::size_t i = 0; i < library.lines.size(); ++i) {
        if (library.lines[i].lineType != 'a') continue;
        try {
            tally.lines[i].coincidenceSpectrum.assign(
                static_cast<std::size_t>(std::max(library.coincidenceBins, 0)), 0);
        } catch (const std::bad_alloc&) {
            stopRun("Allocation failed (coincidenceSpectrum)!");
        }
    }
}

float detectorTail(float energy, float lambda1, float lambda2, float lambda3, float slowFraction,
                   float slowestFraction, float totalFraction, std::array<float, 4>& scratch,
                   RandomStream& rng)
{
    if (uniform(rng) > totalFraction) return energy;
    // Weights slowFraction : 1 : slowestFraction for the first, middle and slowest slope.
    const float weightSum = slowFraction + 1.0f + slowestFraction;
    const float p1 = slowFraction / weightSum;
    const float p0 = 1.0f / weightSum;
    fillUniform(rng, scratch);
    if (scratch[0] <= p1) return energy + fmath::log(scratch[1]) / lambda1;
    if (scratch[0] <= p1 + p0) return energy + fmath::log(scratch[2]) / lambda2;
    return energy + fmath::log(scratch[3]) / lambda3;
}

void binCoincidentEnergy(std::vector<int>& histogram, float lineEnergy, float e0, float binWidth)
{
    const float coincident = e0 - lineEnergy;
    if (!(coincident > leastCoincidentEnergy)) return;
    const double bin = truncated(coincident / binWidth);
    if (bin <= static_cast<double>(histogram.size()) - 1.0) {
        ++histogram[static_cast<std::size_t>(bin)];
    }
}

void recordDecay(const DetectorParameters& detector, const DecayGeometry& geometry,
                 const LibraryLine* cascadeLine, LineTally* cascadeCounts, float e0, float deltaE,
                 DecayStream& stream, Tally& tally)
{
    if (cascadeLine != nullptr && cascadeCounts != nullptr) {
        binCoincidentEnergy(cascadeCounts->coincidenceSpectrum, cascadeLine->lineEnergy, e0,
                            geometry.binWidth);
    }

    const float deposit = e0 - deltaE;
    if (geometry.depositBinWidth > 0.0f) {
        const DepositHit hit{deposit, stream.hitWeight};
        if (stream.depositsInto != nullptr) {
            addDeposit(*stream.depositsInto, hit);
        } else {
            stream.depositHits.push_back(hit);
        }
    }
    float energy = deposit;
    if (detector.totalFraction > 0.0f) {
        energy = detectorTail(deposit, detector.lambda1, detector.lambda2, detector.lambda3,
                              detector.slowFraction, detector.slowestFraction,
                              detector.totalFraction, stream.scratch.response, stream.rng);
    }
    // The four numbers are drawn even without resolution, so the stream does not depend on it.
    std::array<float, 4>& w = stream.scratch.response;
    fillUniform(stream.rng, w);
    const float normal = std::sqrt(-2.0f * fmath::log(w[3])) * fmath::cosTurn(w[2]);
    const float measured = energy - normal * geometry.detFwhm / fwhmPerSigma;

    const float quotient = measured / geometry.binWidth;
    if (quotient < 1.0f) {
        ++tally.totallyAbsorbed;  // below channel 1
        return;
    }
    // Beyond the last channel (or not a number): lost without trace.
    if (static_cast<double>(quotient) < static_cast<double>(tally.energysp.size()) + 1.0) {
        ++tally.energysp[static_cast<std::size_t>(quotient) - 1];
    }
}
