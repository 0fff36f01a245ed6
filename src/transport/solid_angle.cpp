// solid_angle.cpp: Monte Carlo estimate of the geometric efficiency of a circular detector for a
// point or uniformly active disc source, with no absorbers.
#include "transport/solid_angle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "common/console.h"
#include "common/random.h"
#include "common/stop.h"

namespace {

constexpr int minimumTrials = 100;  // the estimate always makes more trials than this
constexpr int progressInterval = 100000;

/// Whether any trial can reach the detector. With the detector in the source plane (sdd 0) a
/// trial hits exactly when it starts on the detector disc, whatever its direction.
bool hitPossible(const EstimateRequest& request)
{
    const float detRadiusSquared = request.detRadius * request.detRadius;
    if (!(detRadiusSquared > 0.0f)) return false;
    if (request.sdd != 0.0f) return true;
    if (request.pointSource) {
        return request.pointX * request.pointX + request.pointY * request.pointY <=
               detRadiusSquared;
    }
    // The disc is sampled as radius * sqrt(r1): a negative radius covers the same disc.
    const float sourceRadius = std::abs(request.sourceRadius);
    if (sourceRadius > 0.0f) {
        return request.sourceOffset < std::abs(request.detRadius) + sourceRadius;
    }
    return request.sourceOffset * request.sourceOffset <= detRadiusSquared;
}

void printResult(const EstimateRequest& request, float fraction, int trials, float relError,
                 const LineSink& console)
{
    writeLine(console, "");
    FormattedLine line;
    if (request.pointSource) {
        writeLine(console, "Point source:");
        addText(line, "Det. radius and dist.: ");
    } else {
        addText(line, "Source rad., offset, det. rad. and dist.: ");
        addF(line, request.sourceRadius, 6, 2);
        addF(line, request.sourceOffset, 6, 2);
    }
    addF(line, request.detRadius, 6, 2);
    addF(line, request.sdd, 6, 2);
    writeLine(console, line);
    line = {};
    addText(line, "fraction of s.a., trials: ");
    addF(line, fraction, 7, 5);
    addX(line, 1);
    addI(line, trials, 8);
    writeLine(console, line);
    line = {};
    addText(line, "Standard deviation: ");
    addF(line, relError, 7, 5);
    addText(line, "%");
    writeLine(console, line);
    writeLine(console, "");
}

}  // namespace

bool solidAngleTrialHits(const EstimateRequest& request, const std::array<float, 4>& u)
{
    const auto [r1, r2, r3, r4] = u;
    float x0 = request.pointX;
    float y0 = request.pointY;
    if (!request.pointSource) {
        const float rho = request.sourceRadius * std::sqrt(r1);
        const float psi = twoPi * r2;
        x0 = rho * std::cos(psi) + request.sourceOffset;
        y0 = rho * std::sin(psi);
    }
    // Only the half space towards the detector is sampled: cos(theta) is uniform in (0, 1).
    const float phi = twoPi * r3;
    const float cosTheta = r4;
    const float sinTheta = std::sqrt(1.0f - r4 * r4);
    const float x = x0 + request.sdd * sinTheta * std::cos(phi) / cosTheta;
    const float y = y0 + request.sdd * sinTheta * std::sin(phi) / cosTheta;
    const float detRadiusSquared = request.detRadius * request.detRadius;
    return x * x + y * y <= detRadiusSquared;
}

void startSolidAngleEstimate(const EstimateRequest& request)
{
    // A target of zero or below can never be reached: the relative error is never negative.
    if (!(request.targetRelError > 0.0f)) {
        stopRun("ERROR: solid-angle estimate: the target relative error must be positive");
    }
}

bool solidAngleNeedsTrial(const EstimateRequest& request, const SolidAngleTally& tally,
                          int trialLimit, int noHitLimit)
{
    // An undefined relative error (no hit yet, or a single trial) is never below the target.
    if (!(tally.trials <= minimumTrials || !(tally.relError < request.targetRelError)))
        return false;
    if (tally.trials == minimumTrials && tally.hits == 0 && !hitPossible(request)) {
        stopRun("ERROR: solid-angle estimate: no trial hit the detector in 100 trials");
    }
    if (tally.trials == noHitLimit && tally.hits == 0) {
        stopRun("ERROR: solid-angle estimate: no trial hit the detector in " +
                std::to_string(tally.trials) + " trials (the fraction is below " +
                freeNumber(3.0f / static_cast<float>(tally.trials)) + "): check the geometry");
    }
    if (tally.trials >= trialLimit) {
        stopRun("ERROR: solid-angle estimate: the target relative error was not reached in " +
                std::to_string(tally.trials) + " trials");
    }
    return true;
}

void addSolidAngleTrial(SolidAngleTally& tally, bool hitsDetector, const LineSink& console)
{
    const int hit = hitsDetector ? 1 : 0;
    ++tally.trials;
    tally.hits += hit;
    const float t = static_cast<float>(tally.trials);
    const float s = static_cast<float>(tally.hits);
    tally.p = s / t;
    const float deviation = static_cast<float>(hit) - tally.p;
    tally.q += deviation * deviation;
    tally.relError = 100.0f * std::sqrt(tally.q) /
                     (tally.p * std::sqrt(t * static_cast<float>(tally.trials - 1)));

    if (tally.trials % progressInterval == 0) {
        // Rounding can take s - s^2/t a hair below zero when every trial hits.
        const float binomial = 100.0f * std::sqrt(std::max(s - s * s / t, 0.0f)) / (tally.p * t);
        if (tally.hits > 0) {
            printFree(console, tally.trials, tally.p / 2.0f, tally.relError, binomial);
        } else {
            printFree(console, tally.trials, tally.p / 2.0f,
                      " (no hit yet: no relative error)");  // never a NaN
        }
    }
}

SolidAngleEstimate finishSolidAngleEstimate(const EstimateRequest& request,
                                            const SolidAngleTally& tally, const LineSink& console)
{
    const float fraction = tally.p / 2.0f;
    printResult(request, fraction, tally.trials, tally.relError, console);
    return {fraction, tally.relError * fraction, tally.trials};
}

SolidAngleEstimate estimateSolidAngle(const EstimateRequest& request, RandomStream& rng,
                                      std::span<std::uint32_t> seed,
                                      std::optional<std::uint32_t> fixedSeed,
                                      const LineSink& console, int trialLimit, int noHitLimit)
{
    seedFromClock(rng, seed, fixedSeed);
    startSolidAngleEstimate(request);
    std::array<float, 4> rnumbers{};
    SolidAngleTally tally;
    while (solidAngleNeedsTrial(request, tally, trialLimit, noHitLimit)) {
        fillUniform(rng, rnumbers);
        addSolidAngleTrial(tally, solidAngleTrialHits(request, rnumbers), console);
    }
    return finishSolidAngleEstimate(request, tally, console);
}
