// solid_angle.h: the quick Monte Carlo estimate of the fraction of the full solid angle under
// which the detector disc sees a point or disc source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "common/console.h"
#include "common/random.h"
#include "common/run_parameters.h"

/// Trials at most: the estimate stops with an error before the trial counter could overflow.
constexpr int solidAngleTrialLimit = 2000000000;
/// Trials without a single hit after which the detector counts as out of sight (fraction below
/// about 3e-8 at 95 % confidence), so that a mistyped distance ends in seconds, not minutes.
constexpr int solidAngleNoHitLimit = 100000000;

struct SolidAngleEstimate {
    float solidAngleFraction = -1.0f;      // fraction of 4 pi
    float solidAngleFractionError = 0.0f;  // relative error (%) times the fraction
    int trials = 0;
};

/// The running values of the estimate: trials, exact hit count, running mean of the hits, sum
/// of squared deviations from it, relative error (%).
struct SolidAngleTally {
    int trials = 0;
    int hits = 0;  // counted exactly; as a float sum it would stop growing at 2^24 hits
    float p = 0.0f;
    float q = 0.0f;
    float relError = 0.0f;
};

/// Whether the trial with the four uniforms `u` (disc radius and angle, azimuth, polar cosine)
/// meets the detector disc.
bool solidAngleTrialHits(const EstimateRequest& request, const std::array<float, 4>& u);
/// Refuses a target the estimate can never reach (0 or below).
void startSolidAngleEstimate(const EstimateRequest& request);
/// Whether another trial is needed after those of `tally`; ends the run when the target cannot
/// be reached (no hit possible, `noHitLimit` trials without a hit, `trialLimit` trials made).
bool solidAngleNeedsTrial(const EstimateRequest& request, const SolidAngleTally& tally,
                          int trialLimit, int noHitLimit);
/// Adds one trial to the running values and writes the progress line to `console` every 100000
/// trials.
void addSolidAngleTrial(SolidAngleTally& tally, bool hitsDetector, const LineSink& console);
/// Writes the result lines to `console` and returns the estimate.
SolidAngleEstimate finishSolidAngleEstimate(const EstimateRequest& request,
                                            const SolidAngleTally& tally, const LineSink& console);

/// Seeds `rng` from the clock (or `fixedSeed`) through `seed`, samples straight lines
/// from the source towards the detector plane until the relative standard deviation (%) falls
/// below `request.targetRelError`, writes progress and result lines to `console` and returns the
/// fraction.
/// Ends the run when the target cannot be reached: no hit possible, a target of 0 or below, or
/// `trialLimit` trials made.
SolidAngleEstimate
estimateSolidAngle(const EstimateRequest& request, RandomStream& rng, std::span<std::uint32_t> seed,
                   std::optional<std::uint32_t> fixedSeed, const LineSink& console,
                   int trialLimit = solidAngleTrialLimit, int noHitLimit = solidAngleNoHitLimit);
