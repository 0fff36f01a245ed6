// Chunked runs give one answer: whole runs with --threads 1, 2 and 3 print the same report and
// write the same files, byte for byte, and the chunks' results are correct physics.
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

const fs::path runsFolder = fs::path(ALPHASIM_SOURCE_DIR) / "tests" / "runs";

/// Runs `deck` of the regression case `caseName` (its files/ beside it) with `args`, started
/// by `launcher` when given.
RunOutput runCase(const std::string& caseName, const std::string& deck,
                  const std::vector<std::string>& args,
                  const std::vector<std::string>& launcher = {})
{
    return runWithFiles("threads-" + caseName, runsFolder / caseName / "files", deck, args,
                        launcher);
}

struct Case {
    const char* name;  // the regression case whose deck and files it starts from
    std::vector<std::pair<std::string, std::string>> records;  // label, new values
    const char* seen;                       // a line the run must print (what the case exercises)
    std::vector<std::string> options = {};  // beside --seed and --threads
};

/// --seed, --threads `threads` and the case's own options.
std::vector<std::string> argsOf(const Case& c, const char* threads)
{
    std::vector<std::string> args = {"--seed", "20261215", "--threads", threads};
    args.insert(args.end(), c.options.begin(), c.options.end());
    return args;
}

class OneAnswer : public testing::TestWithParam<Case> {};

// Every case takes several chunks of 4096 decays (or 65536 estimate trials).
const Case cases[] = {
    {"point-source-dummy", {{"M28", "20000"}}, "Entering loop over decays"},
    {"lognormal-particles", {{"M28", "12000"}}, "Lognorm(2): Maximum diameter"},
    {"ellipsoid-particle", {{"M28", "12000"}}, "Entering loop over decays"},
    {"thick-source-layers", {{"M28", "12000"}}, "|-|\n|..|\n"},
    // Full tracking from far away: the first 200 hits of the run span more than one chunk.
    {"coinc-am241-steel", {{"M28", "12000"}, {"M2", "30.0"}, {"M38", "0 1"}}, "COINCIDENCES"},
    {"alpha-tracking-backscatter", {{"M28", "5000"}}, "Alpha backscattering: "},
    {"estimate-then-run", {{"E5", "0.15"}, {"M28", "9000"}}, "fraction of s.a., trials:"},
    {"stop-summed-layers", {}, "ERROR"},
    // Range tables made by every rank: a source layer, a gas and a foil, particles. Chunks of
    // alphas crossed from tables are so quick that rank 0's own thread would follow a dozen
    // alone: enough chunks that every rank gets some.
    {"thick-source-layers",
     {{"M28", "200000"}},
     "Energy loss from range tables (CSDA)",
     {"--range-tables"}},
    {"lognormal-particles",
     {{"M28", "200000"}},
     "Energy loss from range tables (CSDA)",
     {"--range-tables"}},
};

TEST_P(OneAnswer, SameOutputForOneTwoAndThreeThreads)
{
    const Case& c = GetParam();
    std::string deck = readFile(runsFolder / c.name / "deck");
    for (const auto& [label, values] : c.records) deck = withRecord(deck, label, values);
    const RunOutput one = runCase(c.name, deck, argsOf(c, "1"));
    EXPECT_NE((one.result.out + one.result.err).find(c.seen), std::string::npos)
        << one.result.out.substr(0, 2000);
    for (const char* threads : {"2", "3"}) {
        const RunOutput more = runCase(c.name, deck, argsOf(c, threads));
        EXPECT_EQ(more.result.status, one.result.status) << threads;
        EXPECT_EQ(more.result.out, one.result.out) << threads;
        EXPECT_EQ(more.result.err, one.result.err) << threads;
        ASSERT_EQ(more.files.size(), one.files.size()) << threads;
        for (const auto& [name, content] : one.files) {
            EXPECT_TRUE(more.files.count(name) && more.files.at(name) == content)
                << name << " with " << threads;
        }
    }
}

#ifdef ALPHASIM_WITH_MPI
// The MPI build: three ranks (one thread each, and two threads each) give what --threads 1
// gives. Standard error is left out of the comparison: mpirun adds its own notes to a job
// that ends with a non-zero status.
TEST_P(OneAnswer, SameOutputOnThreeRanks)
{
    const Case& c = GetParam();
    std::string deck = readFile(runsFolder / c.name / "deck");
    for (const auto& [label, values] : c.records) deck = withRecord(deck, label, values);
    const RunOutput one = runCase(c.name, deck, argsOf(c, "1"));
    const std::vector<std::string> mpirun = {"mpirun", "--allow-run-as-root", "--oversubscribe",
                                             "-n", "3"};
    for (const char* threads : {"1", "2"}) {
        const RunOutput ranks = runCase(c.name, deck, argsOf(c, threads), mpirun);
        EXPECT_EQ(ranks.result.status != 0, one.result.status != 0) << ranks.result.err;
        EXPECT_EQ(ranks.result.out, one.result.out) << threads;
        EXPECT_NE(ranks.result.err.find(one.result.err), std::string::npos) << ranks.result.err;
        ASSERT_EQ(ranks.files.size(), one.files.size()) << threads;
        for (const auto& [name, content] : one.files) {
            EXPECT_TRUE(ranks.files.count(name) && ranks.files.at(name) == content)
                << name << " with " << threads;
        }
    }
}

// Only rank 0 answers --help and --version, and the other ranks print nothing of their own: the
// text comes once, as from the program on one rank.
TEST(OneAnswer, HelpAndVersionOnThreeRanksComeOnce)
{
    const fs::path scratch = makeScratchFolder("ranks-help");
    const std::vector<std::string> mpirun = {"mpirun", "--allow-run-as-root", "--oversubscribe",
                                             "-n", "3"};
    for (const char* option : {"--help", "--version"}) {
        const ProgramResult one = runProgram(scratch, "", {option});
        const ProgramResult ranks = runProgram(scratch, "", {option}, mpirun);
        EXPECT_EQ(ranks.status, 0) << ranks.err;
        EXPECT_FALSE(one.out.empty());
        EXPECT_EQ(ranks.out, one.out) << option;
    }
    fs::remove_all(scratch);
}
#endif

INSTANTIATE_TEST_SUITE_P(Decks, OneAnswer, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (const std::string& option : info.param.options) name += option;
                             return std::regex_replace(name, std::regex("[^A-Za-z0-9]"), "_");
                         });

TEST(OneAnswer, TrackingFileHoldsTheFirst200HitsOfTheRun)
{
    // The full-tracking case from far away: fewer than 200 hits per chunk, so the file is cut
    // inside a later chunk. Each hit's electron paths start with a line at the origin.
    std::string deck = readFile(runsFolder / "coinc-am241-steel" / "deck");
    deck = withRecord(withRecord(withRecord(deck, "M28", "12000"), "M2", "30.0"), "M38", "0 1");
    const RunOutput run = runCase("coinc-am241-steel", deck, {"--seed", "7", "--threads", "2"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_TRUE(run.files.count("tracking.dat"));
    EXPECT_FALSE(run.files.at("tracking.dat").empty());
    // The report's hit count: more than 200 hits in the run, fewer than 200 in a chunk of 4096
    // decays on average, so the first 200 come from more than one chunk.
    const std::regex hits(R"(hits \(incl absorbed\), hits error: +\S+ +(\d+))");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.result.out, match, hits)) << run.result.out;
    EXPECT_GT(std::stoi(match[1]), 200);
    EXPECT_LT(std::stoi(match[1]), 200 * 12000 / 4096);
}

TEST(OneAnswer, ChunkedPointSourceSeesTheClosedFormSolidAngle)
{
    // 40000 decays (10 chunks) from a point on the axis: the hit fraction of a disc of radius r
    // at distance d is (1 - d / sqrt(d^2 + r^2)) / 2; each chunk's substream must be as random
    // as the one stream.
    std::string deck = readFile(runsFolder / "point-source-dummy" / "deck");
    deck = withRecord(deck, "M28", "40000");
    const RunOutput run = runCase("point-source-dummy", deck, {"--seed", "11", "--threads", "2"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::regex fraction(R"(hits \(incl absorbed\), hits error: +(\S+) +(\d+))");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.result.out, match, fraction)) << run.result.out;
    const double hits = std::stod(match[2]);
    const std::string detector = readFile(runsFolder / "point-source-dummy" / "files" / "det.dat");
    const double d = 4.0;  // M2 of the case
    double r = 0.0;
    {
        std::istringstream in(detector);
        std::string name;
        std::getline(in, name);
        in >> r;
    }
    ASSERT_GT(r, 0.0);
    const double p = (1 - d / std::sqrt(d * d + r * r)) / 2;
    EXPECT_NEAR(hits, 40000 * p, 4 * std::sqrt(40000 * p * (1 - p)));
}

TEST(OneAnswer, ThreadsOptionIsChecked)
{
    const fs::path scratch = makeScratchFolder("threads-option");
    for (const char* bad : {"-1", "x", "4097", ""}) {
        const ProgramResult r = runProgram(scratch, "", {"--threads", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--threads"), std::string::npos) << r.err;
    }
    const ProgramResult missing = runProgram(scratch, "", {"--threads"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "alphasim: --threads needs a value (0 for every core, or 1..4096)\n");
    fs::remove_all(scratch);
}

}  // namespace
