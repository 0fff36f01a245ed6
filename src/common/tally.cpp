// tally.cpp: adding up the counts and sums of several streams of decays.
#include "common/tally.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Adds `from` into `into` entry by entry over the first n entries only, where n is the shorter
// length, so any extra entries on either side are left as they are.
void addCounts(std::vector<int>& into, const std::vector<int>& from)
{
    const std::size_t n = std::min(into.size(), from.size());
    std::transform(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(n), from.begin(),
                   into.begin(), std::plus<int>());
}

}  // namespace

// Copies only the shape: the spectrum's channels, the number of lines and each line's coincidence
// bins. The scalar counters and the two angle-slot arrays keep their zero defaults, so a worker's
// tally starts from zero and can later be added with addTally.
Tally zeroedLike(const Tally& model)
{
    Tally zeroed;
    zeroed.energysp.assign(model.energysp.size(), 0);
    zeroed.lines.resize(model.lines.size());
    for (std::size_t i = 0; i < model.lines.size(); ++i) {
        zeroed.lines[i].coincidenceSpectrum.assign(model.lines[i].coincidenceSpectrum.size(), 0);
    }
    return zeroed;
}

// Every field is an integer count, so the result does not depend on the order in which workers'
// tallies are added.
void addTally(Tally& into, const Tally& from)
{
    addCounts(into.energysp, from.energysp);
    // Lines are added only up to the shorter list, as with addCounts.
    const std::size_t lines = std::min(into.lines.size(), from.lines.size());
    for (std::size_t i = 0; i < lines; ++i) {
        LineTally& a = into.lines[i];
        const LineTally& b = from.lines[i];
        a.escapedElectrons += b.escapedElectrons;
        a.emissions += b.emissions;
        a.photonHits += b.photonHits;
        a.electronHits += b.electronHits;
        a.xRayHits += b.xRayHits;
        a.coincidentDecays += b.coincidentDecays;
        addCounts(a.coincidenceSpectrum, b.coincidenceSpectrum);
    }
    into.ellipsoidDecays += from.ellipsoidDecays;
    into.detectorHits += from.detectorHits;
    into.totallyAbsorbed += from.totallyAbsorbed;
    into.backscatterCount += from.backscatterCount;
    // Both angle-slot arrays have a fixed 20 entries, so the same index is valid in `from`.
    for (std::size_t i = 0; i < into.angleSlotsSource.size(); ++i) {
        into.angleSlotsSource[i] += from.angleSlotsSource[i];
        into.angleSlotsBacking[i] += from.angleSlotsBacking[i];
    }
}

// These are float sums (sumConeWeight is a double), so the total depends on the order of the
// calls. Callers add each later stream to the earlier ones in stream order.
void addSums(RunSums& into, const RunSums& from)
{
    into.sumX += from.sumX;
    into.sumY += from.sumY;
    into.sumZ += from.sumZ;
    into.sumR += from.sumR;
    into.sumParticlePath += from.sumParticlePath;
    into.sumConeWeight += from.sumConeWeight;
}

void addDeposit(DepositHistogram& histogram, const DepositHit& hit)
{
    // Bin k is centred on (k + 1/2) binWidth: the hit lies `share` of the way from bin k to k + 1.
    const double position =
        static_cast<double>(hit.energy) / static_cast<double>(histogram.binWidth) - 0.5;
    // Written as a negated range test so that a NaN position is also rejected. A position between
    // -1 and 0 still passes: for example, width 10 and energy 3 give -0.2. Bin -1 is then skipped,
    // and bin 0 gets only its 0.8 share.
    if (!(position > -1.0 && position < static_cast<double>(histogram.weights.size()))) return;
    const double below = std::floor(position);
    // Worked example: width 10 and energy 27 give position 2.2, below 2 and share 0.2. Bin 2 gets
    // 0.8 of the weight and bin 3 gets 0.2.
    const double share = position - below;
    // The squared weight is split in the same linear proportions as the weight, not by the squares
    // of the shares.
    const double squared = hit.weight * hit.weight;
    const auto add = [&](double bin, double part) {
        // Drops the part that would fall beyond either end: below the first bin, or past the last
        // bin when position lies above the last centre.
        if (bin < 0.0 || bin >= static_cast<double>(histogram.weights.size())) return;
        histogram.weights[static_cast<std::size_t>(bin)] += part * hit.weight;
        histogram.squaredWeights[static_cast<std::size_t>(bin)] += part * squared;
    };
    add(below, 1.0 - share);
    add(below + 1.0, share);
}
