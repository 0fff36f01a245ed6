// Photons in the detector slab: interaction probability, Compton sampling, photoabsorption.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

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
const std::string shippedData = std::string(ALPHASIM_SOURCE_DIR) + "/data/photoelAttData.dat";

void seed(std::uint32_t a, std::uint32_t b)
{
    const std::array<std::uint32_t, 2> values{a, b};
    putSeed(rng, values);
}

PhotoelectricTable siliconTable()
{
    PhotoelectricTable table;
    loadPhotoelectricData(shippedData, 14, table, noLines);
    return table;
}

ElectronSettings photoelectronSettings()
{
    ElectronSettings settings;
    settings.screeningModel = 1;
    return settings;
}

TEST(PhotonTransport, InteractionFractionFollowsTheAttenuationLaw)
{
    const PhotoelectricTable table = siliconTable();
    const float thickness = 300.0f;
    struct Case {
        float energy;
        int photons;
    };
    for (const Case c : {Case{59.54f, 100000}, Case{17.7f, 20000}}) {
        const PhotonCoefficients mu = photonCrossSections(c.energy, silicon, table);
        const double p = 1.0 - std::exp(-(mu.photoelectric + mu.compton) * thickness * 1e-4);
        DecayStream& state = freshStream();
        seed(101, 202);
        int interacted = 0;
        for (int i = 0; i < c.photons; ++i) {
            const float d =
                transportPhoton(silicon, c.energy, thickness, 0.0f, Direction{1.0f, 0.0f, 1.0f},
                                photoelectronSettings(), table, 0.0f, state);
            ASSERT_GE(d, 0.0f);
            ASSERT_LE(d, c.energy * 1.0001f);
            if (d > 0.0f) ++interacted;
        }
        const double sigma = std::sqrt(c.photons * p * (1.0 - p));
        EXPECT_NEAR(interacted, c.photons * p, 4.0 * sigma) << c.energy << " keV";
    }
}

/// Klein-Nishina differential cross section per unit cos(theta), up to a constant.
double kleinNishina(double k, double cosTheta)
{
    const double ratio = 1.0 / (1.0 + k * (1.0 - cosTheta));  // E'/E
    return ratio * ratio * (ratio + 1.0 / ratio - (1.0 - cosTheta * cosTheta));
}

TEST(PhotonTransport, ComptonSamplingFollowsKleinNishina)
{
    // Mean scattered energy and mean cosine against numerical integrals of the Klein-Nishina
    // formula, at a low energy (both sampling branches about equally used) and a high one.
    for (const double energy : {10.0, 662.0}) {
        const double k = energy / 510.999;
        double norm = 0.0, meanRatio = 0.0, meanCos = 0.0, meanRatio2 = 0.0;
        const int steps = 200000;
        for (int i = 0; i < steps; ++i) {
            const double c = -1.0 + (i + 0.5) * 2.0 / steps;
            const double weight = kleinNishina(k, c);
            const double ratio = 1.0 / (1.0 + k * (1.0 - c));
            norm += weight;
            meanRatio += weight * ratio;
            meanRatio2 += weight * ratio * ratio;
            meanCos += weight * c;
        }
        meanRatio /= norm;
        meanRatio2 /= norm;
        meanCos /= norm;

        seed(7, 8);
        const int n = 200000;
        double sumRatio = 0.0, sumCos = 0.0;
        for (int i = 0; i < n; ++i) {
            const float c = sampleComptonCosine(static_cast<float>(k), rng);
            ASSERT_GE(c, -1.0001f);
            ASSERT_LE(c, 1.0f);
            sumRatio += 1.0 / (1.0 + k * (1.0 - c));
            sumCos += c;
        }
        const double ratioSigma = std::sqrt((meanRatio2 - meanRatio * meanRatio) / n);
        EXPECT_NEAR(sumRatio / n, meanRatio, 4.0 * ratioSigma) << energy << " keV";
        // The cosine has a spread below 1, so 4 / sqrt(n) bounds four standard deviations.
        EXPECT_NEAR(sumCos / n, meanCos, 4.0 / std::sqrt(double(n))) << energy << " keV";
    }
}

TEST(PhotonTransport, PhotonLeavingBackwardsDepositsNothing)
{
    const PhotoelectricTable table = siliconTable();
    DecayStream& state = freshStream();
    seed(5, 6);
    const Direction backwards{-0.5f, 0.0f, 1.0f};
    EXPECT_EQ(transportPhoton(silicon, 59.54f, 300.0f, 0.0f, backwards, photoelectronSettings(),
                              table, 0.0f, state),
              0.0f);
    // Two numbers drawn: the kind of interaction and the flight.
    const RandomStream after = rng;
    seed(5, 6);
    uniform(rng);
    uniform(rng);
    EXPECT_EQ(rng.s1, after.s1);
    EXPECT_EQ(rng.s2, after.s2);
}

TEST(PhotonTransport, PhotoabsorbedPhotonDepositsWhatItsElectronDeposits)
{
    // At 8 keV in silicon almost every interaction is photoelectric. Replay the draws of the
    // first interaction by hand and follow the photoelectron directly.
    const PhotoelectricTable table = siliconTable();
    const float energy = 8.0f;
    const PhotonCoefficients mu = photonCrossSections(energy, silicon, table);
    const float total = mu.photoelectric + mu.compton;
    int checked = 0;
    for (std::uint32_t s = 1; checked < 20 && s < 200; ++s) {
        DecayStream& state = freshStream();
        const Direction dir{0.8f, 0.6f, 0.8f};
        seed(s, 99);
        const float r1 = uniform(rng);
        const float r2 = uniform(rng);
        uniform(rng);  // drawn and not used
        const float height = -std::log(r2) * 1.0e4f / total * dir.w;
        if (!(r1 <= mu.photoelectric / total) || height > 300.0f) continue;
        Direction electronDir = dir;
        const ElectronOutcome electron = transportElectron(
            silicon, energy, 300.0f, height, 0.5f, electronDir, photoelectronSettings(), state);

        seed(s, 99);
        DecayStream& fresh = freshStream();
        const float d = transportPhoton(silicon, energy, 300.0f, 0.5f, dir, photoelectronSettings(),
                                        table, 0.0f, fresh);
        ASSERT_EQ(d, electron.deposit) << "seed " << s;
        ++checked;
    }
    EXPECT_EQ(checked, 20);
}

TEST(PhotonTransport, ComptonEnergyCountsEvenInTheDeadLayer)
{
    // A photon that only Compton scatters (the analytical photoelectric coefficient is
    // negligible for hydrogen at 500 keV) in a slab that is all dead layer still deposits the
    // energy of its Compton electrons.
    PhotoelectricTable analytical;
    const Medium hydrogen{1, 1, 1.0f};
    const PhotonCoefficients mu = photonCrossSections(500.0f, hydrogen, analytical);
    ASSERT_LT(mu.photoelectric / mu.compton, 1e-6f);
    DecayStream& state = freshStream();
    seed(17, 18);
    int scattered = 0;
    for (int i = 0; i < 2000; ++i) {
        const float d =
            transportPhoton(hydrogen, 500.0f, 1.0e5f, 1.0e5f, Direction{1.0f, 0.0f, 1.0f},
                            photoelectronSettings(), analytical, 0.0f, state);
        ASSERT_LT(d, 500.0f);
        if (d > 0.0f) ++scattered;
    }
    // 10 cm of water-density hydrogen: 1 - exp(-mu t) of the photons interact.
    const double p = 1.0 - std::exp(-mu.compton * 10.0);
    EXPECT_NEAR(scattered, 2000 * p, 4.0 * std::sqrt(2000 * p * (1.0 - p)));
}

}  // namespace
