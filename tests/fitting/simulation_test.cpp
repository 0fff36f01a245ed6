// The fit's simulations: weighted decays on substreams of their own give what the run's own
// decays give (efficiency and mean deposit, for every kind of source), one answer for any
// number of threads, and a fit configuration refuses the fields they cannot vary.
#include <cmath>
#include <gtest/gtest.h>

#include "fitting/fit.h"
#include "fitting/fit_config.h"
#include "fitting/simulation_fixture.h"

namespace {

using simulation::Summary;

// Weighted decays stand for the source the deck describes: for each kind of source the
// efficiency into the peak region and the mean deposit agree with the run's own decays
// (rejected convex points, depths below the source's bottom, particles by volume beyond the
// cut-off) within 4 standard deviations of their difference. For log-normal particles the run's
// own decays share their particle's size and place, so their spread is wider than the hits'
// count says; the particles here are small (tens of decays each) and their bound is 6.
TEST(FitSimulation, WeightedDecaysGiveWhatTheRunsOwnDecaysGive)
{
    simulation::Folder here;
    struct Case {
        const char* what;
        deckfixture::Changes changes;
        double kept;   // the share of the decays inside the source
        double bound;  // standard deviations
    };
    // The exponential profile: 0.3 on the surface, 0.7 with a half-depth of 1 um in 2 um.
    const double inside = 0.3 + 0.7 * (1.0 - std::exp(-2.0));
    const Case cases[] = {
        {"thin source", {}, 1.0, 4.0},
        {"convex source", simulation::convexSource, 1.0, 4.0},
        {"exponential profile", simulation::exponentialSource, inside, 4.0},
        {"log-normal particles with a cut-off", simulation::lognormalParticles, 1.0, 6.0},
        {"single sphere", simulation::singleSphere, 1.0, 4.0},
    };
    const int n = 100000;
    for (const Case& c : cases) {
        const std::string deck =
            textsWith(readFitTexts(simulation::sourceDeck(c.changes)), {}, {}, n).deck;
        const Deposits weighted = simulateDeposits(deck, {}, 31, 2, 0.1);
        const Deposits own = simulateDeposits(deck, {}, 37, 2, 0.1, false, false);
        const Summary a = simulation::summarise(weighted, 4000.0, 5700.0);
        const Summary b = simulation::summarise(own, 4000.0, 5700.0);
        EXPECT_LT(std::fabs(a.efficiency - b.efficiency),
                  c.bound * std::hypot(a.efficiencySigma, b.efficiencySigma))
            << c.what << ": " << a.efficiency << " +- " << a.efficiencySigma << " against "
            << b.efficiency << " +- " << b.efficiencySigma;
        EXPECT_LT(std::fabs(a.mean - b.mean), c.bound * std::hypot(a.meanSigma, b.meanSigma))
            << c.what << ": " << a.mean << " +- " << a.meanSigma << " against " << b.mean << " +- "
            << b.meanSigma;
        // The decays the histogram stands for: those inside the source, exactly their expected
        // number; the run's own count is binomial.
        EXPECT_NEAR(weighted.decays, n * c.kept, 1e-6 * n) << c.what;  // float shares
        EXPECT_NEAR(own.decays, n * c.kept, 4.0 * std::sqrt(n * c.kept * (1.0 - c.kept)) + 1e-9)
            << c.what;
    }
}

// With emission into the cone a hit weighs the cone's share of the sphere, so what one decay
// gives is the same as with emission into the whole sphere (the activity a fit reports does not
// depend on the answer), within 3 standard deviations, and the shape of the deposits too.
TEST(FitSimulation, ConeEmissionWeighsItsHitsByTheConesShare)
{
    simulation::Folder here;
    const std::string sphere =
        textsWith(readFitTexts(simulation::sourceDeck()), {}, {}, 100000).deck;
    const std::string cone =
        textsWith(readFitTexts(simulation::sourceDeck({{"M29", "y                  # M29"}})), {},
                  {}, 100000)
            .deck;
    const Summary a =
        simulation::summarise(simulateDeposits(sphere, {}, 3, 2, 0.1), 4000.0, 5700.0);
    const Summary b = simulation::summarise(simulateDeposits(cone, {}, 3, 2, 0.1), 4000.0, 5700.0);
    EXPECT_LT(std::fabs(a.efficiency - b.efficiency),
              3.0 * std::hypot(a.efficiencySigma, b.efficiencySigma))
        << a.efficiency << " against " << b.efficiency;
    EXPECT_LT(std::fabs(a.mean - b.mean), 3.0 * std::hypot(a.meanSigma, b.meanSigma));
}

// Every decay draws from its own place in the stream and the hits add up in decay order: the
// weighted histogram is the same, bit for bit, on one, two and three threads, with chunks cut
// through the decays of a run of log-normal particles.
TEST(FitSimulation, OneAnswerForAnyNumberOfThreads)
{
    simulation::Folder here;
    const std::string deck =
        textsWith(readFitTexts(simulation::sourceDeck(simulation::lognormalParticles)), {}, {},
                  9000)
            .deck;
    const Deposits one = simulateDeposits(deck, {}, 8, 1, 0.1);
    for (int threads : {2, 3}) {
        const Deposits more = simulateDeposits(deck, {}, 8, threads, 0.1);
        EXPECT_EQ(more.counts, one.counts) << threads;
        EXPECT_EQ(more.countsSquared, one.countsSquared) << threads;
        EXPECT_EQ(more.decays, one.decays) << threads;
    }
    // Weighted hits: the squares sum to less than the weights squared would if all hits were one.
    double w = 0.0, w2 = 0.0;
    for (std::size_t i = 0; i < one.counts.size(); ++i)
        w += one.counts[i], w2 += one.countsSquared[i];
    EXPECT_GT(w2, 0.0);
    EXPECT_LT(w * w / w2, w);  // fewer equivalent unweighted hits than the weights' sum
}

// A size distribution with nothing below its cut-off has no particle to carry decays.
TEST(FitSimulation, NoParticleBelowTheCutOffStops)
{
    simulation::Folder here;
    const std::string deck =
        textsWith(readFitTexts(simulation::sourceDeck({{"M24", "y                  # M24"},
                                                       {"M25", "3.0 1.0            # M25"},
                                                       {"M26", "2.0                # M26"}})),
                  {}, {}, 100)
            .deck;
    try {
        simulateDeposits(deck, {}, 1, 1, 0.1);
        ADD_FAILURE() << "no stop";
    } catch (const FitError& e) {
        EXPECT_STREQ(
            e.what(),
            "simulation: ERROR (IERR 125): Too strict size constraints: increase diameter cutoff "
            "or decrease GSD");
    }
}

// A stop whose message went to the console alone reaches the fit in the error: the check of the
// library says "STOP" after its message line, the library reader stops quietly after its IERR
// 127 line. The simulation's lines go to the console the fit gives.
TEST(FitSimulation, AStopNamesTheMessageTheRunWrote)
{
    simulation::Folder here;
    writeFile(".", "broken.xml",
              "<nuclide>\n<name>Xx-1</name>\n<numberOfLines>2</numberOfLines>\n"
              "<line>\n<initialState>-1</initialState>\n<finalState>1</finalState>\n"
              "<lineType>a</lineType>\n<lineEnergy>5000</lineEnergy>\n<lineYield>1</lineYield>\n"
              "</line>\n<line>\n<initialState>2</initialState>\n<finalState>1</finalState>\n"
              "<lineType>x</lineType>\n<lineEnergy>60</lineEnergy>\n<lineYield>1</lineYield>\n"
              "</line>\n</nuclide>\n");
    const auto deckWith = [](const std::string& library) {
        return textsWith(
                   readFitTexts(simulation::sourceDeck({{"M3", library + "         # M3"},
                                                        {"M4", "Xx-1               # M4"},
                                                        {"M32", "y                  # M32"}})),
                   {}, {}, 100)
            .deck;
    };
    const auto stopOf = [](const std::string& deck, const LineSink& console) {
        try {
            simulateDeposits(deck, {}, 1, 1, 0.1, false, true, {}, console);
        } catch (const FitError& e) {
            return std::string(e.what());
        }
        return std::string("(no stop)");
    };
    std::string lines;
    EXPECT_EQ(stopOf(deckWith("broken.xml"), bufferSink(lines)),
              "simulation: STOP: ERROR (IERR 133): Undefined line type found: x");
    EXPECT_EQ(lines, " Particle diameter assumed to be zero\n"
                     "Nuclide: Xx-1      \n"
                     "Number of library lines:  2\n"
                     "Alpha line found at 5000.0000, yield 1.0000\n"
                     "ERROR (IERR 133): Undefined line type found: x\n");
    EXPECT_EQ(
        stopOf(deckWith("absent.xml"), noLines)
            .rfind("simulation: ERROR (IERR 127): Error reading the library file absent.xml ", 0),
        0u);
}

// Fields a fit cannot vary are refused by the configuration, with the reason; the exponential
// fraction only strictly inside (0, 1).
TEST(FitSimulation, TheConfigurationRefusesWhatCannotBeFitted)
{
    const std::string head =
        "deck = \"d\"\nmeasured = \"m\"\nwindow_keV = [1.0, 2.0]\n[[parameter]]\n";
    const std::pair<std::string, std::string> cases[] = {
        {"record = \"M12\"\nfield = 1\nmin = 1.0\nmax = 2.0\n",
         "fit.toml: parameter 1 (M12.1) cannot be fitted: the channel width of the simulated "
         "spectrum; the fit "
         "histograms the deposits in bins of deposit_bin_keV"},
        {"record = \"M10\"\nfield = 2\nmin = 1.0\nmax = 2.0\n",
         "fit.toml: parameter 1 (M10.2) cannot be fitted: the particle material's thickness is not "
         "used by the "
         "transport (the particle's size is record M7)"},
        {"record = \"M31\"\nfield = 1\nmin = 0.1\nmax = 2.0\n",
         "fit.toml: parameter 1 (M31.1) cannot be fitted: the integration step sets the accuracy "
         "of the energy loss, "
         "not a property of the source or the set-up"},
        {"record = \"M28\"\nfield = 1\nmin = 1.0\nmax = 2.0\n",
         "fit.toml: parameter 1 (M28.1) cannot be fitted: the number of decays, which the fit sets "
         "from its key "
         "'decays'"},
        {"record = \"M15\"\nfield = 3\nmin = 1.0\nmax = 2.0\n",
         "fit.toml: parameter 1 (M15.3) cannot be fitted: an element record: Z and A are whole "
         "numbers, and the "
         "elements' amounts count only relative to each other"},
        {"record = \"M30\"\nfield = 1\nmin = 0.5\nmax = 2.0\n",
         "fit.toml: parameter 1 (M30.1) cannot be fitted: a switch: energy-loss straggling is on "
         "for any positive "
         "value"},
        {"record = \"M19\"\nfield = 1\nmin = 0.5\nmax = 1.0\n",
         "fit.toml: parameter 1 (M19.1): the bounds of the exponential fraction must lie strictly "
         "between 0 and 1"},
    };
    for (const auto& [parameter, message] : cases) {
        try {
            parseFitConfig(head + parameter, "fit.toml");
            ADD_FAILURE() << "accepted: " << parameter;
        } catch (const FitError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    EXPECT_NO_THROW(
        parseFitConfig(head + "record = \"M19\"\nfield = 1\nmin = 0.2\nmax = 0.9\n", "fit.toml"));
    EXPECT_NO_THROW(
        parseFitConfig(head + "record = \"M10\"\nfield = 1\nmin = 1.0\nmax = 3.0\n", "fit.toml"));
}

}  // namespace
