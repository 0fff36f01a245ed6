// chunked_estimate.h: the solid-angle estimate with its trials in chunks on several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/random.h"
#include "common/run_parameters.h"
#include "transport/solid_angle.h"

/// Trials per chunk of the estimate: a chunk's hits travel as one bit each.
constexpr int estimateChunkSize = 65536;

/// estimateSolidAngle with the trials in chunks: chunk k draws from substream k + 1 of the
/// seeded stream, on `threads` threads (0: every core), and the trials are taken in their order,
/// so that the progress lines, the stops and the result are the same for every thread count.
SolidAngleEstimate estimateSolidAngleInChunks(const EstimateRequest& request, RandomStream& rng,
                                              std::span<std::uint32_t> seed,
                                              std::optional<std::uint32_t> fixedSeed, int threads,
                                              const LineSink& console,
                                              int trialLimit = solidAngleTrialLimit,
                                              int noHitLimit = solidAngleNoHitLimit);
