// The de-excitation cascade of one decay: level walk, relaxation, source and backing, counters.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <numeric>
#include <string>

#include "common/random.h"
#include "library/photon_data.h"
#include "transport/coincidence.h"

namespace {

// The stream of decays the tests of this file follow, as a worker of the program owns its own.
DecayStream stream;
RandomStream& rng = stream.rng;

/// Counts of the cascades of `lib`: one line tally per line.
Tally tallyFor(const NuclideLibrary& lib)
{
    Tally tally;
    tally.lines.resize(lib.lines.size());
    return tally;
}

const std::string shippedData = std::string(ALPHASIM_SOURCE_DIR) + "/data/photoelAttData.dat";

void seed(std::uint32_t a, std::uint32_t b)
{
    const std::array<std::uint32_t, 2> values{a, b};
    putSeed(rng, values);
}

const PhotoelectricTable& siliconTable()
{
    static const PhotoelectricTable table = [] {
        PhotoelectricTable t;
        loadPhotoelectricData(shippedData, 14, t, noLines);
        return t;
    }();
    return table;
}

LibraryLine line(int from, int to, char type, float energy, float yield)
{
    LibraryLine l;
    l.initialState = from;
    l.finalState = to;
    l.lineType = type;
    l.lineEnergy = energy;
    l.lineYield = yield;
    return l;
}

LibraryLine electronLine(int from, int to, float energy, float xRay, float auger, float fluor)
{
    LibraryLine l = line(from, to, 'e', energy, 1.0f);
    l.xRayEnergy = xRay;
    l.augerEnergy = auger;
    l.fluorYield = fluor;
    return l;
}

NuclideLibrary library(std::initializer_list<LibraryLine> lines)
{
    NuclideLibrary lib;
    lib.lines = lines;
    lib.numberOfLines = static_cast<int>(lib.lines.size());
    return lib;
}

/// A point source on the axis, 1 mm below a silicon detector of 10 mm radius, 300 um thick.
CoincidenceSetup thinSource()
{
    CoincidenceSetup setup;
    setup.source = {14, 28, 2.33f};
    setup.backing = {79, 197, 19.3f};
    setup.backingThickness = 100.0f;
    setup.detector = {14, 28, 2.33f};
    setup.detectorThickness = 300.0f;
    setup.sdd = 1.0f;
    setup.detRadiusSquared = 100.0f;
    setup.screeningModel = 1;
    return setup;
}

/// Runs `decays` cascades from alpha line 0 and returns the summed deposit (keV).
double run(NuclideLibrary& lib, const CoincidenceSetup& setup, const Emitter& emitter, Tally& state,
           int decays)
{
    double total = 0.0;
    for (int i = 0; i < decays; ++i) {
        float deposit = 5000.0f;
        emitCoincidentRadiation(lib, 0, deposit, emitter, setup, 0, siliconTable(), stream, state);
        EXPECT_GE(deposit, 5000.0f);
        total += deposit - 5000.0f;
    }
    return total;
}

int sum(const std::array<int, 20>& slots) { return std::accumulate(slots.begin(), slots.end(), 0); }

TEST(Cascade, LevelWithoutOutgoingLinesEmitsNothing)
{
    NuclideLibrary lib = library({line(9, 1, 'a', 5000.0f, 1.0f), line(3, 1, 'g', 60.0f, 1.0f)});
    Tally state = tallyFor(lib);
    seed(1, 2);
    float deposit = 5000.0f;
    emitCoincidentRadiation(lib, 0, deposit, Emitter{}, thinSource(), 0, siliconTable(), stream,
                            state);
    EXPECT_EQ(deposit, 5000.0f);
    for (std::size_t i = 0; i < lib.lines.size(); ++i) {
        EXPECT_EQ(state.lines[i].photonHits, 0);
        EXPECT_EQ(state.lines[i].coincidentDecays, 0);
    }
    const RandomStream after = rng;
    seed(1, 2);
    EXPECT_EQ(rng.s1, after.s1);  // nothing drawn
}

TEST(Cascade, GammaOfYieldOneIsCountedOnBothLines)
{
    NuclideLibrary lib = library({line(9, 2, 'a', 5000.0f, 1.0f), line(2, 1, 'g', 59.54f, 1.0f)});
    Tally state = tallyFor(lib);
    seed(3, 4);
    const int decays = 40000;
    const double deposited = run(lib, thinSource(), Emitter{}, state, decays);
    const LineTally& alpha = state.lines[0];
    const LineTally& gamma = state.lines[1];
    EXPECT_EQ(gamma.photonHits, alpha.photonHits);
    EXPECT_EQ(alpha.coincidentDecays, alpha.photonHits);
    EXPECT_EQ(alpha.electronHits + alpha.xRayHits, 0);
    EXPECT_LE(deposited, 59.54 * alpha.photonHits * 1.0001);

    // Expected hits: isotropic directions inside the detector's cone, each interacting with the
    // probability 1 - exp(-mu t / w) over its slanted path through the 300 um.
    const PhotonCoefficients mu =
        photonCrossSections(59.54f, Medium{14, 28, 2.33f}, siliconTable());
    const double muT = (mu.photoelectric + mu.compton) * 0.03;
    const double cosMax = 1.0 / std::sqrt(1.0 + 100.0);
    double p = 0.0;
    const int steps = 100000;
    for (int i = 0; i < steps; ++i) {
        const double w = cosMax + (i + 0.5) * (1.0 - cosMax) / steps;
        p += (1.0 - std::exp(-muT / w)) * (1.0 - cosMax) / steps / 2.0;
    }
    EXPECT_NEAR(gamma.photonHits, decays * p, 4.0 * std::sqrt(decays * p));
}

TEST(Cascade, LevelWalkFollowsTheYields)
{
    // Level 3 goes to 2 (30 %) or to 1 (70 %); level 2 always goes to 1. A detector as wide as
    // the source plane and 1 cm thick catches every photon emitted upwards.
    NuclideLibrary lib = library({line(9, 3, 'a', 5000.0f, 1.0f), line(3, 2, 'g', 20.0f, 0.3f),
                                  line(3, 1, 'g', 20.0f, 0.7f), line(2, 1, 'g', 20.0f, 1.0f)});
    CoincidenceSetup setup = thinSource();
    setup.sdd = 0.001f;
    setup.detRadiusSquared = 1.0e8f;
    setup.detectorThickness = 1.0e4f;
    Tally state = tallyFor(lib);
    seed(5, 6);
    const int decays = 10000;
    int decaysWithHits = 0;
    for (int i = 0; i < decays; ++i) {
        const int hitsBefore = state.lines[0].photonHits;
        float deposit = 0.0f;
        emitCoincidentRadiation(lib, 0, deposit, Emitter{}, setup, 0, siliconTable(), stream,
                                state);
        if (state.lines[0].photonHits > hitsBefore) ++decaysWithHits;
    }
    const int viaLevel2 = state.lines[1].photonHits;
    const int direct = state.lines[2].photonHits;
    const double share = double(viaLevel2) / (viaLevel2 + direct);
    EXPECT_NEAR(share, 0.3, 4.0 * std::sqrt(0.21 / (viaLevel2 + direct)));
    EXPECT_NEAR(viaLevel2 + direct, decays / 2.0, 4.0 * std::sqrt(decays / 4.0));
    EXPECT_NEAR(state.lines[3].photonHits, viaLevel2, 4.0 * std::sqrt(2.0 * viaLevel2));
    EXPECT_EQ(state.lines[0].photonHits, viaLevel2 + direct + state.lines[3].photonHits);
    EXPECT_EQ(state.lines[0].coincidentDecays, decaysWithHits);
}

TEST(Cascade, FluorescenceYieldChoosesBetweenXRayAndAugerElectron)
{
    // The conversion electron itself carries too little energy to count as a hit, so every
    // electron hit is an Auger electron.
    for (const float fluor : {1.0f, 0.0f}) {
        NuclideLibrary lib = library(
            {line(9, 2, 'a', 5000.0f, 1.0f), electronLine(2, 1, 0.0005f, 8.0f, 5.0f, fluor)});
        Tally state = tallyFor(lib);
        seed(7, 8);
        run(lib, thinSource(), Emitter{}, state, 4000);
        const LineTally& e = state.lines[1];
        if (fluor == 1.0f) {
            EXPECT_EQ(e.electronHits, 0);
            EXPECT_GT(e.xRayHits, 0);
        } else {
            EXPECT_EQ(e.xRayHits, 0);
            EXPECT_GT(e.electronHits, 1000);
        }
        EXPECT_EQ(state.lines[0].electronHits, e.electronHits);
        EXPECT_EQ(state.lines[0].xRayHits, e.xRayHits);
    }
}

TEST(Cascade, AngularSlotsOfSourceAndBacking)
{
    NuclideLibrary lib =
        library({line(9, 2, 'a', 5000.0f, 1.0f), electronLine(2, 1, 30.0f, 8.0f, 2.0f, 0.5f)});
    const int decays = 2000;
    {
        // A thin source without backing: no source layer to leave, nothing comes back.
        Tally state = tallyFor(lib);
        seed(9, 10);
        run(lib, thinSource(), Emitter{}, state, decays);
        EXPECT_EQ(sum(state.angleSlotsSource), 0);
        EXPECT_EQ(sum(state.angleSlotsBacking), 0);
        EXPECT_GT(state.lines[1].electronHits, 0);
    }
    {
        // A 5 um source emitting at its surface: every electron emitted upwards leaves it at
        // once, spread evenly over the slots of w = 0..1; slot 20 holds only w = 1 exactly.
        CoincidenceSetup setup = thinSource();
        setup.sourceThickness = 5.0f;
        Tally state = tallyFor(lib);
        seed(11, 12);
        run(lib, setup, Emitter{}, state, decays);
        // Two electrons per decay (conversion and Auger), half of them upwards.
        const double upwards = decays;
        EXPECT_GE(sum(state.angleSlotsSource), upwards - 4.0 * std::sqrt(decays / 2.0));
        EXPECT_EQ(state.angleSlotsSource[19], 0);
        EXPECT_EQ(sum(state.angleSlotsBacking), 0);
    }
    {
        // Thin source on a gold backing: electrons come back out of the backing only.
        CoincidenceSetup setup = thinSource();
        setup.backingPlate = 'y';
        Tally state = tallyFor(lib);
        seed(13, 14);
        run(lib, setup, Emitter{}, state, decays);
        EXPECT_EQ(sum(state.angleSlotsSource), 0);
        EXPECT_GT(sum(state.angleSlotsBacking), decays / 10);
    }
}

TEST(Cascade, ElectronBackFromTheBackingCrossesTheSourceAgain)
{
    // Emitted at the bottom of a 50 um source that no 30 keV electron can cross: electrons
    // scattered back by the gold re-enter the source at its bottom face and stop in it. The
    // X-ray of a conversion electron stopped in the source is still detected.
    NuclideLibrary lib =
        library({line(9, 2, 'a', 5000.0f, 1.0f), electronLine(2, 1, 30.0f, 8.0f, 2.0f, 1.0f)});
    CoincidenceSetup setup = thinSource();
    setup.sourceThickness = 50.0f;
    setup.backingPlate = 'y';
    Emitter bottom;
    bottom.depth = 50.0f;
    Tally state = tallyFor(lib);
    seed(15, 16);
    run(lib, setup, bottom, state, 2000);
    EXPECT_GT(sum(state.angleSlotsBacking), 200);
    EXPECT_EQ(sum(state.angleSlotsSource), 0);
    EXPECT_EQ(state.lines[1].electronHits, 0);
    EXPECT_GT(state.lines[1].xRayHits, 0);
}

TEST(Cascade, TrackingLinesOnlyWhenAsked)
{
    NuclideLibrary lib =
        library({line(9, 2, 'a', 5000.0f, 1.0f), electronLine(2, 1, 30.0f, 8.0f, 2.0f, 0.0f)});
    Tally state = tallyFor(lib);
    std::FILE* tracking = std::tmpfile();
    stream.tracking.file = tracking;
    const CoincidenceSetup setup = thinSource();
    seed(17, 18);
    for (int i = 0; i < 200; ++i) {
        float deposit = 0.0f;
        emitCoincidentRadiation(lib, 0, deposit, Emitter{}, setup, 0, siliconTable(), stream,
                                state);
    }
    EXPECT_EQ(std::ftell(tracking), 0L);
    for (int i = 0; i < 200; ++i) {
        float deposit = 0.0f;
        emitCoincidentRadiation(lib, 0, deposit, Emitter{}, setup, 1, siliconTable(), stream,
                                state);
    }
    const long size = std::ftell(tracking);
    EXPECT_GT(size, 0L);
    EXPECT_EQ(size % 41, 0L);  // lines of four f(9.4) fields, each followed by a blank
    stream.tracking.file = nullptr;
    std::fclose(tracking);
}

}  // namespace
