// Alpha transport in the backing plate.
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>

#include "common/random.h"
#include "transport/backing.h"
#include "transport/stopping.h"

namespace {

// The stream the tests of this file draw from, as a worker of the program owns its own.
RandomStream rng;

constexpr float pi = 3.14159265f;

/// The parameters of a one-element plate as prepareMaterials leaves them.
std::array<float, 12> plateParameters(int z, float density, float thickness)
{
    std::array<float, 12> p{};
    const auto file = std::filesystem::path(ALPHASIM_SOURCE_DIR) / "data" / "stopping.dat";
    EXPECT_TRUE(readStoppingFile(file, z, 0, p, noLines));
    p[8] = density;
    p[9] = 1.0f;
    p[11] = thickness;
    return p;
}

void seed(std::uint32_t a, std::uint32_t b)
{
    const std::array<std::uint32_t, 2> s{a, b};
    putSeed(rng, s);
}

bool sameState(RandomStream x, RandomStream y) { return x.s1 == y.s1 && x.s2 == y.s2; }

/// The generator state after `draws` more numbers from the current one (which is restored).
RandomStream stateAfter(int draws)
{
    const RandomStream start = rng;
    for (int i = 0; i < draws; ++i) uniform(rng);
    const RandomStream end = rng;
    const std::array<std::uint32_t, 2> back{static_cast<std::uint32_t>(start.s1),
                                            static_cast<std::uint32_t>(start.s2)};
    putSeed(rng, back);
    return end;
}

TEST(Backing, PlateOfThicknessZeroIsLeftAtOnce)
{
    const auto p = plateParameters(79, 19.32f, 0.0f);
    seed(11, 22);
    const RandomStream afterOne = stateAfter(1);
    float energy = 5500.0f;
    float w = 0.6f;
    float sinAzimuth = 0.6f;
    float cosAzimuth = 0.8f;
    std::array<float, 2> scratch{};
    backingTransport(energy, w, sinAzimuth, cosAzimuth, 79, 197, p, 10.0f, scratch, rng);
    EXPECT_EQ(energy, 0.0f);
    EXPECT_EQ(w, 0.6f);
    EXPECT_EQ(sinAzimuth, 0.6f);
    EXPECT_EQ(cosAzimuth, 0.8f);
    EXPECT_TRUE(sameState(rng, afterOne));  // only the flight length was drawn
}

TEST(Backing, PlateThatIsNotAnElementTakesNoPart)
{
    // A material code or a missing density would make every flight NaN and the loop endless.
    struct Case {
        int z, a;
        float density;
    };
    for (const Case c : {Case{-3, 200, 5.0f}, Case{-1, 12, 1.0f}, Case{0, 0, 0.0f},
                         Case{1000, 2000, 5.0f}, Case{79, 197, 0.0f}, Case{79, 0, 19.32f}}) {
        std::array<float, 12> p{};
        p[0] = 1.0f;
        p[1] = 1.0f;
        p[8] = c.density;
        p[9] = 1.0f;
        p[11] = 100.0f;
        EXPECT_FALSE(backingTrackable(c.z, c.a, p));
        seed(3, 4);
        const RandomStream start = rng;
        float energy = 5500.0f;
        float w = 0.7f;
        float sinAzimuth = 0.0f;
        float cosAzimuth = 1.0f;
        std::array<float, 2> scratch{};
        backingTransport(energy, w, sinAzimuth, cosAzimuth, c.z, c.a, p, 10.0f, scratch, rng);
        EXPECT_EQ(energy, 0.0f);
        EXPECT_EQ(w, 0.7f);
        EXPECT_TRUE(sameState(rng, start));
    }
    EXPECT_TRUE(backingTrackable(79, 197, plateParameters(79, 19.32f, 0.0f)));
}

TEST(Backing, NoMultipleScatteringDrawsForFlightsUpToTenAtomDistances)
{
    const auto thick = plateParameters(79, 19.32f, 100.0f);
    const BackingPlate plate = backingPlate(79, 197, thick);
    const FlightParameters flight = flightParameters(plate, 5500.0f);
    std::array<float, 2> scratch{};

    for (const float multiple : {10.0f, 11.0f}) {
        auto p = thick;
        p[11] = multiple * plate.minimumStep;  // the normal flight leaves through the far side
        seed(1234, 5678);
        const RandomStream start = rng;
        const float u = uniform(rng);
        ASSERT_GT(-std::log(u) * flight.freePath, p[11]);
        const std::array<std::uint32_t, 2> back{static_cast<std::uint32_t>(start.s1),
                                                static_cast<std::uint32_t>(start.s2)};
        putSeed(rng, back);
        const int expectedDraws =
            multiple > 10.0f ? 4 : 1;  // flight, then two for the angle and one for psi
        const RandomStream expected = stateAfter(expectedDraws);
        float energy = 5500.0f;
        float w = 1.0f;
        float sinAzimuth = 0.0f;
        float cosAzimuth = 1.0f;
        backingTransport(energy, w, sinAzimuth, cosAzimuth, 79, 197, p, 10.0f, scratch, rng);
        EXPECT_TRUE(sameState(rng, expected)) << multiple;
        EXPECT_GT(energy, 0.0f);
        EXPECT_GT(w, 0.0f);  // left through the far side
    }
}

TEST(Backing, StoppedAlphaReturnsItsWholeEnergy)
{
    const auto p = plateParameters(79, 19.32f, 100.0f);
    std::array<float, 2> scratch{};
    seed(77, 88);
    int stopped = 0;
    for (int i = 0; i < 50; ++i) {
        float energy = 5500.0f;
        float w = 1.0f;
        float sinAzimuth = 0.0f;
        float cosAzimuth = 1.0f;
        backingTransport(energy, w, sinAzimuth, cosAzimuth, 79, 197, p, 10.0f, scratch, rng);
        if (energy == 5500.0f) {
            ++stopped;
        } else {  // anything else came back out of the surface with part of its energy
            EXPECT_LE(w, 0.0f);
            EXPECT_GT(energy, 0.0f);
        }
    }
    EXPECT_GE(stopped, 45);

    // An energy limit above the energy stops the alpha in its first sub-step.
    float energy = 100.0f;
    float w = 0.5f;
    float sinAzimuth = 0.0f;
    float cosAzimuth = 1.0f;
    backingTransport(energy, w, sinAzimuth, cosAzimuth, 79, 197, p, 200.0f, scratch, rng);
    EXPECT_EQ(energy, 100.0f);
}

TEST(Backing, LossThroughAThinFoilMatchesTheStraightCrossing)
{
    // 1 um of gold at normal incidence: the loss summed over sub-steps of up to 5 % of the
    // energy (each at its starting energy) along the zig-zag path is the straight loss in fine
    // steps within a few per cent.
    const auto p = plateParameters(79, 19.32f, 1.0f);
    float straight = 0.0f;
    ASSERT_TRUE(crossElement(79, 197, p, 1.0f, 0.001f, 5500.0f, straight));
    std::array<float, 2> scratch{};
    seed(5, 6);
    double sum = 0.0;
    int through = 0;
    for (int i = 0; i < 400; ++i) {
        float energy = 5500.0f;
        float w = 1.0f;
        float sinAzimuth = 0.0f;
        float cosAzimuth = 1.0f;
        backingTransport(energy, w, sinAzimuth, cosAzimuth, 79, 197, p, 10.0f, scratch, rng);
        if (w > 0.0f) {
            sum += energy;
            ++through;
        }
    }
    ASSERT_GT(through, 390);
    const double mean = sum / through;
    EXPECT_GT(mean, 0.97 * straight);
    EXPECT_LT(mean, 1.03 * straight);
}

TEST(Backing, SingleCollisionAnglesInTheCentreOfMassSystem)
{
    for (const float eta : {0.0f, 1e-9f, 1e-4f, 0.3f}) {
        const float smallest = collisionCosine(0.0f, eta);
        EXPECT_NEAR(std::acos(smallest) * 180.0f / pi, 1.0f, 2e-3f) << eta;
        EXPECT_NEAR(collisionCosine(1.0f, eta), -1.0f, 1e-3f) << eta;
        EXPECT_LT(collisionCosine(0.5f, eta), smallest);
    }
}

TEST(Backing, CentreOfMassToLaboratoryAngle)
{
    struct Case {
        float cmCosine, massRatio, labCosine;
    };
    const float cos120 = -0.5f;
    for (const Case c : {
             Case{0.3f, 0.0f, 0.3f},                // infinitely heavy target: the same angle
             Case{cos120, 0.0f, cos120},            // beyond 90 degrees the sign is kept
             Case{cos120, 1.0f, 0.5f},              // equal masses: half the angle (60 degrees)
             Case{0.0f, 1.0f / 3.0f, 0.31622777f},  // carbon, 90 degrees: tan = 3
             Case{-1.0f, 4.0f / 197.0f, -1.0f},     // head-on on gold: straight back
             Case{-1.0f, 4.0f, 1.0f},               // head-on on hydrogen: straight on
             Case{1.0f, 4.0f / 56.0f, 1.0f},
         }) {
        EXPECT_NEAR(laboratoryCosine(c.cmCosine, c.massRatio), c.labCosine, 2e-6f)
            << c.cmCosine << " " << c.massRatio;
    }
    // A target lighter than the alpha never turns it beyond 90 degrees in the laboratory.
    for (float degrees = 90.0f; degrees <= 180.0f; degrees += 0.5f)
        EXPECT_GT(laboratoryCosine(std::cos(degrees * pi / 180.0f), 4.0f), 0.0f) << degrees;
}

struct Backscatter {
    int count = 0;
    int alphas = 0;
};

/// Alphas of 5.5 MeV entering a thick plate; isotropic directions over the inward hemisphere
/// (cosine uniform) or all at normal incidence. Counted as the decay loop counts them: some
/// energy left and heading out of the plate.
Backscatter backscatter(int z, int a, float density, int alphas, bool isotropic)
{
    const auto p = plateParameters(z, density, 200.0f);
    std::array<float, 2> scratch{};
    seed(2024, 777);
    Backscatter result;
    result.alphas = alphas;
    for (int i = 0; i < alphas; ++i) {
        float w = isotropic ? uniform(rng) : 1.0f;
        const float phi = twoPi * uniform(rng);
        float sinAzimuth = std::sin(phi);
        float cosAzimuth = std::cos(phi);
        float energy = 5500.0f;
        backingTransport(energy, w, sinAzimuth, cosAzimuth, z, a, p, 10.0f, scratch, rng);
        if (5500.0f - energy > 0.0f && -w >= 0.0f) ++result.count;
    }
    return result;
}

TEST(Backing, BackscatteredFractionGrowsWithTheAtomicNumber)
{
    // Normal incidence: a deflection beyond 90 degrees is rare, well under 1 %.
    const Backscatter goldNormal = backscatter(79, 197, 19.32f, 1000, false);
    const Backscatter ironNormal = backscatter(26, 56, 7.874f, 1000, false);
    EXPECT_LT(goldNormal.count, 10);
    EXPECT_LT(ironNormal.count, 10);

    // Isotropic entry is dominated by grazing directions, which a few degrees turn back out: a
    // few per cent, more from gold than from iron by more than four standard deviations.
    const Backscatter gold = backscatter(79, 197, 19.32f, 2000, true);
    const Backscatter iron = backscatter(26, 56, 7.874f, 2000, true);
    const double goldFraction = double(gold.count) / gold.alphas;
    const double ironFraction = double(iron.count) / iron.alphas;
    EXPECT_GT(goldFraction, 0.01);
    EXPECT_LT(goldFraction, 0.10);
    EXPECT_GT(ironFraction, 0.002);
    EXPECT_LT(ironFraction, goldFraction);
    EXPECT_GT(gold.count - iron.count, 4.0 * std::sqrt(double(gold.count + iron.count)))
        << gold.count << " vs " << iron.count;
}

}  // namespace
