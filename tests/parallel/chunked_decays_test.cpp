// The chunk plan of a run's decays and the merge of the chunks' results in chunk order.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "parallel/chunked_decays.h"
#include "transport/source.h"

#include "support/stops.h"

namespace {

/// A run spread over log-normal particles whose radii are `radii` (um), with a cut-off of 3 um.
RunState sizedRun(const std::vector<float>& radii, int decays)
{
    RunState run;
    run.switches.distributeDecays = 'y';
    run.switches.lognormalSizes = 'y';
    run.params.distributeDecays = 'y';
    run.params.lognormalSizes = 'y';
    run.geometry.cutoffRadius = 3.0f;
    run.source.randomradius = radii;
    run.counters.decaysLeft = decays;
    return run;
}

/// Particle (from 1) and decay within it of every decay of the run, as the one-stream run walks
/// the particles with the size rule.
std::vector<std::pair<int, int>> walk(const RunState& run)
{
    std::vector<std::pair<int, int>> decays;
    int particle = 1;
    int done = 0;
    const int total = run.counters.decaysLeft;
    while (total - done > 0) {
        const SizeRuleOutcome size =
            sizeRule(run.source.randomradius, run.geometry.cutoffRadius, particle, done, total);
        for (int i = 0; i < size.decays; ++i) decays.emplace_back(particle, i);
        done += size.decays;
        ++particle;
    }
    return decays;
}

TEST(DecayPlan, ChunksCutTheSizedParticlesEveryFourThousandDecays)
{
    // 1000 r^3 decays each: 8000, none (beyond the cut-off), 1, 27, 2744, none, 125, 3375, ...
    const std::vector<float> radii = {2.0f, 3.5f, 0.1f, 0.3f, 1.4f, 4.0f,
                                      0.5f, 1.5f, 2.9f, 0.2f, 2.5f, 2.5f};
    for (const int total : {1, 4096, 8000, 8001, 8192, 20000}) {
        const RunState run = sizedRun(radii, total);
        const DecayPlan plan = planDecayChunks(run);
        const auto decays = walk(run);
        ASSERT_EQ(decays.size(), static_cast<std::size_t>(total));
        ASSERT_EQ(plan.chunks.size(),
                  static_cast<std::size_t>((total + decayChunkSize - 1) / decayChunkSize))
            << total;
        long long start = 0;
        for (const DecayChunk& chunk : plan.chunks) {
            // Each chunk starts where the walk is at its first decay, and holds 4096 but the last.
            const auto [particle, within] = decays[static_cast<std::size_t>(start)];
            EXPECT_EQ(chunk.particleIndex, particle) << total << " at " << start;
            EXPECT_EQ(chunk.offset, within) << total << " at " << start;
            EXPECT_EQ(chunk.decaysBefore + chunk.offset, start) << total;
            EXPECT_EQ(chunk.decays, std::min<long long>(decayChunkSize, total - start)) << total;
            start += chunk.decays;
        }
        EXPECT_EQ(start, total);
        EXPECT_EQ(plan.particlesUsed, decays.back().first) << total;
    }
}

TEST(DecayPlan, SingleParticleAndOneDecayPerRowAreCutAlike)
{
    RunState run;
    run.switches.distributeDecays = 'n';
    run.counters.decaysLeft = 10000;
    const DecayPlan single = planDecayChunks(run);
    ASSERT_EQ(single.chunks.size(), 3u);
    EXPECT_EQ(single.chunks[1].decaysBefore, 4096);
    EXPECT_EQ(single.chunks[2].decays, 10000 - 8192);
    run.counters.decaysLeft = -4;  // a negative count follows no decay
    EXPECT_TRUE(planDecayChunks(run).chunks.empty());
}

TEST(DecayPlanStops, RadiiThatRunOutStopBeforeAnyDecay)
{
    EXPECT_THAT(stopText([&] {
                    planDecayChunks(sizedRun({0.5f, 3.5f}, 200));
                }),
                testing::ContainsRegex("^ERROR \\(IERR 125\\): Too strict size constraints: "
                                       "increase diameter cutoff or decrease GSD$"));
}

/// Merges `results` as chunks of a run with tracking.dat open, returning what the file got.
std::string mergedTracking(RunState& run, const DecayPlan& plan,
                           const std::vector<DecayChunkResult>& results)
{
    std::FILE* file = std::tmpfile();
    run.trackingFile = file;
    DecayMerge merge;
    for (std::size_t k = 0; k < results.size(); ++k)
        mergeDecayChunk(run, plan, k, results[k], merge);
    std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    const std::size_t read = std::fread(text.data(), 1, text.size(), file);
    text.resize(read);
    std::fclose(file);
    run.trackingFile = nullptr;
    return text;
}

/// A chunk result with `hits` hits whose first min(hits, 200) wrote one line "<tag><i>" each.
DecayChunkResult trackedChunk(char tag, int hits)
{
    DecayChunkResult result;
    result.hits = hits;
    for (int i = 0; i < std::min(hits, trackedHits); ++i) {
        result.trackedHitStarts[static_cast<std::size_t>(i)] = result.tracking.size();
        result.tracking.push_back(tag);
        result.tracking.append(std::to_string(i));
        result.tracking.push_back('\n');
    }
    return result;
}

TEST(DecayMerge, TrackingFileKeepsExactlyTheFirst200HitsOfTheRun)
{
    RunState run;
    run.switches.distributeDecays = 'n';
    DecayPlan plan;
    plan.chunks.resize(4);
    std::string expected;
    for (int i = 0; i < 150; ++i) expected.append("a").append(std::to_string(i)).append("\n");
    for (int i = 0; i < 50; ++i) expected.append("c").append(std::to_string(i)).append("\n");
    // 150 hits, none, 300 hits (cut after its 50th), 10 more (nothing).
    EXPECT_EQ(mergedTracking(run, plan,
                             {trackedChunk('a', 150), trackedChunk('b', 0), trackedChunk('c', 300),
                              trackedChunk('d', 10)}),
              expected);
    // Exactly 200 in the first chunk: the second adds nothing.
    std::string first;
    for (int i = 0; i < 200; ++i) first.append("a").append(std::to_string(i)).append("\n");
    EXPECT_EQ(mergedTracking(run, plan, {trackedChunk('a', 200), trackedChunk('b', 5)}), first);
}

TEST(DecayMerge, SumsAddInChunkOrderAndProgressMarksFallWhereTheOneStreamPutsThem)
{
    // The particle loop of 25000 decays marks whenever the decays left are a multiple of 10000:
    // after decays 5000, 15000 and 25000, that is in chunks 2, 4 and 7 (from 1).
    RunState run;
    run.switches.distributeDecays = 'y';
    run.params.distributeDecays = 'y';
    run.params.lognormalSizes = 'n';
    run.counters.decaysLeft = 25000;
    const DecayPlan plan = planDecayChunks(run);
    ASSERT_EQ(plan.chunks.size(), 7u);
    DecayMerge merge;
    // The text of the console, and what a receiver gets: the lines, and the marks as numbers.
    std::string marks;
    std::vector<std::string> lines;
    std::vector<std::pair<int, int>> progress;
    LineReceiver receiver;
    receiver.line = [&](std::string_view line) { lines.emplace_back(line); };
    receiver.progress = [&](const DecayProgress& p) {
        EXPECT_EQ(p.step, DecayProgress::Step::mark);
        progress.emplace_back(p.done, p.total);
    };
    run.console = LineSink{nullptr, &marks, &receiver};
    for (std::size_t k = 0; k < plan.chunks.size(); ++k) {
        DecayChunkResult result;
        result.sums.sumX = 0.1f * static_cast<float>(k + 1);
        result.console = "chunk " + std::to_string(k) + "\n";
        mergeDecayChunk(run, plan, k, result, merge);
    }
    EXPECT_EQ(marks, "chunk 0\nchunk 1\n.chunk 2\nchunk 3\n.chunk 4\nchunk 5\nchunk 6\n.");
    EXPECT_EQ(lines, (std::vector<std::string>{"chunk 0", "chunk 1", "chunk 2", "chunk 3",
                                               "chunk 4", "chunk 5", "chunk 6"}));
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    float sum = 0.0f;
    for (int k = 1; k <= 7; ++k) sum += 0.1f * static_cast<float>(k);
    EXPECT_EQ(run.sums.sumX, sum);

    // With alphas tracked in the plate, a mark every 100 decays: 250 of them.
    run.params.alphaTracking = 1;
    run.sums = RunSums{};
    marks.clear();
    run.console = bufferSink(marks);
    for (std::size_t k = 0; k < plan.chunks.size(); ++k)
        mergeDecayChunk(run, plan, k, DecayChunkResult{}, merge);
    EXPECT_EQ(marks, std::string(250, '.'));
}

}  // namespace
