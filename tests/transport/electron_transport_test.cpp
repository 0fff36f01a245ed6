// The electron random walk through one layer.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "common/random.h"
#include "library/photon_data.h"
#include "transport/coincidence.h"

namespace {

// The stream of decays the tests of this file follow, as a worker of the program owns its own.
DecayStream stream;
RandomStream& rng = stream.rng;

/// The stream as a new electron history finds it: no screening parameter kept, no path lines;
/// its random numbers go on.
DecayStream& freshStream()
{
    stream.screeningEta = 0.0f;
    stream.tracking = LineSink{nullptr, nullptr};
    return stream;
}

const Medium silicon{14, 28, 2.33f};
// A very thin gas: its least flight length (the mean distance between atoms) is about 0.29 um,
// large enough to be read off the four decimals of the path lines.
const Medium thinGas{7, 14, 1.0e-9f};

void seed(std::uint32_t a, std::uint32_t b)
{
    const std::array<std::uint32_t, 2> values{a, b};
    putSeed(rng, values);
}

/// Collects the path lines an electron writes.
struct Tracking {
    DecayStream& state = freshStream();
    std::FILE* file = std::tmpfile();
    Tracking() { state.tracking.file = file; }
    ~Tracking()
    {
        state.tracking.file = nullptr;
        std::fclose(file);
    }
    std::vector<std::string> lines()
    {
        std::fflush(file);
        std::rewind(file);
        std::vector<std::string> out;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, file)) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            out.push_back(line);
        }
        return out;
    }
};

struct PathPoint {
    double energy, x, y, height;
};

PathPoint parse(const std::string& line)
{
    std::istringstream in(line);
    PathPoint p{};
    in >> p.energy >> p.x >> p.y >> p.height;
    return p;
}

/// Least flight length: the mean distance between atoms (um).
double leastLength(const Medium& m)
{
    return 1.0e4 * std::pow(m.density * 6.022137e23 / m.a, -1.0 / 3.0);
}

/// Bethe stopping power for electrons with the Rohrlich-Carlson term and I = 16 Z^0.9 eV, in
/// its textbook form with tau = E / mc^2 (keV/um), in double precision.
double stoppingPower(const Medium& m, double e)
{
    const double rest = 510.999;
    const double tau = e / rest;
    const double beta2 = tau * (tau + 2.0) / ((tau + 1.0) * (tau + 1.0));
    const double iOverRest = 16.0e-3 * std::pow(m.z, 0.9) / rest;
    const double f =
        1.0 - beta2 +
        (tau * tau / 8.0 - (2.0 * tau + 1.0) * std::log(2.0)) / ((tau + 1.0) * (tau + 1.0));
    const double k = 0.0153536 * m.z * m.density / m.a;  // 2 pi N_A r_e^2 mc^2 Z rho / A
    return k / beta2 * (std::log(tau * tau * (tau + 2.0) / (2.0 * iOverRest * iOverRest)) + f);
}

TEST(ElectronTransport, LowEnergyElectronStopsInItsFirstFlight)
{
    ElectronSettings settings;
    settings.screeningModel = 1;
    settings.tracking = 1;
    {
        // Deep in the sensitive volume: everything is deposited.
        Tracking t;
        seed(11, 12);
        Direction dir{1.0f, 0.0f, 1.0f};
        const ElectronOutcome out =
            transportElectron(silicon, 1.0f, 300.0f, 150.0f, 0.0f, dir, settings, t.state);
        EXPECT_EQ(t.lines().size(), 1u);
        EXPECT_FLOAT_EQ(out.lost, 1.0f);
        EXPECT_FLOAT_EQ(out.deposit, 1.0f);
    }
    for (const int linear : {0, 1}) {
        // Inside a 1 um dead layer: only the rest below 1 keV counts, plus with the linear
        // model the share z/d of the flight's loss.
        Tracking t;
        seed(11, 12);
        settings.deadLayerLinear = linear;
        Direction dir{1.0f, 0.0f, 1.0f};
        const ElectronOutcome out =
            transportElectron(silicon, 1.0f, 300.0f, 0.5f, 1.0f, dir, settings, t.state);
        const std::vector<std::string> lines = t.lines();
        ASSERT_EQ(lines.size(), 1u);
        const double rest = parse(lines[0]).energy;
        EXPECT_FLOAT_EQ(out.lost, 1.0f);
        EXPECT_LT(rest, 1.0);
        if (linear == 0) {
            EXPECT_NEAR(out.deposit, rest, 1e-4);
        } else {
            EXPECT_GT(out.deposit, rest + 0.4 * (1.0 - rest));
            EXPECT_LT(out.deposit, rest + 0.6 * (1.0 - rest));
        }
    }
}

TEST(ElectronTransport, LastFlightLosesItsWholeLengthBeforeTheStop)
{
    // A 1.05 keV electron in silicon on one flight of 0.01 um, from height 0.49 um to the back
    // face of a 0.5 um layer that lies wholly in a 1 um dead layer: a screening parameter of
    // 1000 kept from before (model 4 keeps it) makes the free path some 6e4 um, so the flight is
    // cut at the face whatever its random number.
    //
    // By hand, with the flight's beta2 = 1 - (510.999 / 512.049)^2 = 0.0040970 and
    // K = 0.0153536 * 14 * 2.33 / 28 = 0.0178869 keV/um, the stopping power at 1.05 keV is
    // 17.120 keV/um. The loss over the whole flight (0.171 keV) is above a tenth of the energy,
    // so the trial length shrinks by (0.99 - loss / E): 0.01, 0.008269, 0.007072, 0.006186,
    // 0.005500 um, where the loss 0.09416 keV is below 0.105 keV: the first piece leaves
    // 0.95584 keV, already below the 1 keV cut-off. The rest of the flight, 0.004500 um at
    // 16.709 keV/um, loses 0.07519 keV more: the electron stops with 0.88065 keV, the only
    // part of it the dead layer counts (0.95584 if the loss stopped with the first piece).
    const double rest = 0.88065;
    const double flightLoss = 1.05 - rest;
    for (const int linear : {0, 1}) {
        Tracking t;
        t.state.screeningEta = 1000.0f;
        ElectronSettings settings;
        settings.screeningModel = 4;
        settings.tracking = 1;
        settings.deadLayerLinear = linear;
        seed(51, 52);
        Direction dir{1.0f, 0.0f, 1.0f};
        const ElectronOutcome out =
            transportElectron(silicon, 1.05f, 0.5f, 0.49f, 1.0f, dir, settings, t.state);
        const std::vector<std::string> lines = t.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NEAR(parse(lines[0]).energy, rest, 1e-4);
        EXPECT_FLOAT_EQ(out.lost, 1.05f);
        // The linear model adds the share z / d of the flight's loss, z = 0.49 um (the flight
        // left the layer, so its height stays at the start).
        const double expected = linear == 0 ? rest : rest + flightLoss * 0.49;
        EXPECT_NEAR(out.deposit, expected, 1e-4) << "linear " << linear;
    }
}

TEST(ElectronTransport, AMediumWithoutAtomsMassOrDensityIsCrossedAsIfEmpty)
{
    ElectronSettings settings;
    settings.screeningModel = 1;
    const Medium media[] = {{0, 27, 2.7f}, {-3, 27, 2.7f}, {1000, 2000, 2.7f},
                            {26, 0, 7.9f}, {26, 56, 0.0f}, {26, 56, -7.9f}};
    for (const Medium& m : media) {
        SCOPED_TRACE(testing::Message()
                     << "Z " << m.z << ", A " << m.a << ", density " << m.density);
        DecayStream& state = freshStream();
        seed(61, 62);
        const RandomStream before = rng;
        Direction dir{0.5f, 0.6f, 0.8f};
        const ElectronOutcome out =
            transportElectron(m, 30.0f, 100.0f, 50.0f, 0.0f, dir, settings, state);
        EXPECT_EQ(out.lost, 0.0f);
        EXPECT_EQ(out.deposit, 0.0f);
        EXPECT_EQ(dir.w, 0.5f);
        EXPECT_EQ(rng.s1, before.s1);  // nothing drawn
    }
}

TEST(ElectronTransport, AnAbsurdDensityStopsTheElectronInItsFirstFlight)
{
    // Density 1e30: the mean distance between atoms is far below the least length allowed
    // (1e-5 um), and one piece of that length takes more than the electron has.
    Tracking t;
    ElectronSettings settings;
    settings.screeningModel = 1;
    settings.tracking = 1;
    seed(71, 72);
    Direction dir{0.5f, 0.6f, 0.8f};
    const ElectronOutcome out = transportElectron(Medium{26, 56, 1.0e30f}, 50.0f, 500.0f, 0.0f,
                                                  0.0f, dir, settings, t.state);
    EXPECT_EQ(t.lines().size(), 1u);
    EXPECT_EQ(out.lost, 50.0f);
    EXPECT_EQ(out.deposit, 50.0f);  // beyond the (absent) dead layer, with the rest of 0 keV
}

TEST(ElectronTransport, ElectronAtTheFarFaceLeavesAtOnce)
{
    struct Case {
        int parallel;
        float w;
        float wAfter;
    };
    for (const Case c : {Case{0, 0.5f, 0.5f}, Case{1, -0.3f, 1.0f}}) {
        DecayStream& state = freshStream();
        ElectronSettings settings;
        settings.screeningModel = 3;
        settings.parallelBeam = c.parallel;
        seed(3, 4);
        Direction dir{c.w, 0.6f, 0.8f};
        const ElectronOutcome out =
            transportElectron(silicon, 50.0f, 20.0f, 20.0f, 0.0f, dir, settings, state);
        EXPECT_EQ(out.lost, 0.0f);
        EXPECT_EQ(out.deposit, 0.0f);
        EXPECT_EQ(dir.w, c.wAfter);
        EXPECT_EQ(dir.sinPhi, 0.6f);
        EXPECT_EQ(dir.cosPhi, 0.8f);
        // Exactly one number drawn: the flight length.
        const RandomStream after = rng;
        seed(3, 4);
        uniform(rng);
        EXPECT_EQ(rng.s1, after.s1);
        EXPECT_EQ(rng.s2, after.s2);
    }
}

TEST(ElectronTransport, ScreeningParameterByModelAndKeptBetweenCalls)
{
    // One flight from the far face sets the parameter at the entry energy.
    const auto etaAfterOneFlight = [](int model, float energy, DecayStream& state) {
        ElectronSettings settings;
        settings.screeningModel = model;
        Direction dir{1.0f, 0.0f, 1.0f};
        transportElectron(silicon, energy, 10.0f, 10.0f, 0.0f, dir, settings, state);
        return double(state.screeningEta);
    };
    const double z23 = std::pow(14.0, 2.0 / 3.0);
    const auto moliere = [&](double e) {
        const double tau = e / 510.999;
        const double beta2 = 1.0 - std::pow(510.999 / (e + 510.999), 2.0);
        return 1.699e-5 * z23 * (1.13 + 3.76 * std::pow(14.0 / 137.0, 2.0) / beta2) /
               (tau * (tau + 2.0));
    };
    struct Case {
        int model;
        float energy;
        double eta;
    };
    const Case cases[] = {
        {1, 10.0f, 5.45 * z23 / 1.0e4}, {1, 20.0f, 5.45 * z23 / 2.0e4},
        {2, 10.0f, 2.61 * z23 / 1.0e4}, {2, 20.0f, 2.61 * z23 / 2.0e4},
        {3, 10.0f, moliere(10.0)},      {3, 100.0f, moliere(100.0)},
    };
    for (const Case& c : cases) {
        DecayStream& state = freshStream();
        EXPECT_NEAR(etaAfterOneFlight(c.model, c.energy, state), c.eta, 2e-4 * c.eta)
            << "model " << c.model << " at " << c.energy << " keV";
        // Any other model number keeps the value of the last flight.
        EXPECT_NEAR(etaAfterOneFlight(4, 3.0f * c.energy, state), c.eta, 2e-4 * c.eta);
    }
}

TEST(ElectronTransport, WithoutScreeningFlightsAreStraightAndOfTheLeastLength)
{
    Tracking t;
    ElectronSettings settings;
    settings.screeningModel = 4;  // never set: the parameter stays 0
    settings.tracking = 1;
    seed(21, 22);
    Direction dir{0.6f, 0.28f, 0.96f};
    const float thickness = 10.0f;
    const ElectronOutcome out =
        transportElectron(thinGas, 5.0f, thickness, 0.0f, 0.0f, dir, settings, t.state);
    EXPECT_EQ(dir.w, 0.6f);
    EXPECT_EQ(dir.sinPhi, 0.28f);
    EXPECT_EQ(dir.cosPhi, 0.96f);
    EXPECT_LT(out.lost, 1e-3f);

    const double l = leastLength(thinGas);
    const std::vector<std::string> lines = t.lines();
    // Full flights up to the far face, then the last, shortened one.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(thickness / (0.6 * l)) + 1);
    EXPECT_EQ(lines[0], "   5.0000    0.0000    0.0000    0.0000 ");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const PathPoint a = parse(lines[i - 1]);
        const PathPoint b = parse(lines[i]);
        ASSERT_NEAR(b.x - a.x, 0.8 * l * 0.96, 1.1e-4) << i;
        ASSERT_NEAR(b.y - a.y, 0.8 * l * 0.28, 1.1e-4) << i;
        ASSERT_NEAR(b.height - a.height, 0.6 * l, 1.1e-4) << i;
    }
}

TEST(ElectronTransport, PathLengthFollowsTheStoppingPower)
{
    // A 20 keV electron in a thick silicon layer: its whole energy is deposited and its path
    // (read from the path lines) is the integral of 1/S(E) from the 1 keV cut-off up.
    for (const int model : {1, 3}) {
        Tracking t;
        ElectronSettings settings;
        settings.screeningModel = model;
        settings.tracking = 1;
        seed(31, 32);
        Direction dir{1.0f, 0.0f, 1.0f};
        const ElectronOutcome out =
            transportElectron(silicon, 20.0f, 1000.0f, 500.0f, 0.0f, dir, settings, t.state);
        EXPECT_FLOAT_EQ(out.lost, 20.0f);
        EXPECT_NEAR(out.deposit, 20.0f, 1e-3f);

        const std::vector<std::string> lines = t.lines();
        double path = 0.0;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const PathPoint a = parse(lines[i - 1]);
            const PathPoint b = parse(lines[i]);
            path += std::sqrt(std::pow(b.x - a.x, 2) + std::pow(b.y - a.y, 2) +
                              std::pow(b.height - a.height, 2));
        }
        double range = 0.0;
        const int steps = 20000;
        const double de = 19.0 / steps;
        for (int i = 0; i < steps; ++i) range += de / stoppingPower(silicon, 1.0 + (i + 0.5) * de);
        EXPECT_NEAR(path, range, 0.02 * range)
            << "model " << model << ", " << lines.size() << " flights";
    }
}

TEST(ElectronTransport, ElectronWithoutEnergyLosesNothing)
{
    DecayStream& state = freshStream();
    ElectronSettings settings;
    settings.screeningModel = 1;
    Direction dir{0.5f, 0.0f, 1.0f};
    const ElectronOutcome out =
        transportElectron(silicon, 0.0f, 10.0f, 5.0f, 0.0f, dir, settings, state);
    EXPECT_EQ(out.lost, 0.0f);
    EXPECT_EQ(out.deposit, 0.0f);
}

TEST(ElectronTransport, VerySlowElectronGainsNoEnergy)
{
    // Far below a keV the Bethe logarithm is negative; the electron must not pick up energy.
    ElectronSettings settings;
    settings.screeningModel = 1;
    const Medium gold{79, 197, 19.3f};
    for (int i = 0; i < 50; ++i) {
        DecayStream& state = freshStream();
        seed(41, 42 + i);
        Direction dir{0.5f, 0.0f, 1.0f};
        const ElectronOutcome out =
            transportElectron(gold, 0.05f, 10.0f, 5.0f, 0.0f, dir, settings, state);
        ASSERT_FLOAT_EQ(out.lost, 0.05f);
        ASSERT_FLOAT_EQ(out.deposit, 0.05f);
    }
}

}  // namespace
