// simulation_fixture.h: the source deck of the fit's simulation tests (tests/fixtures/fit/
// source.deck, a NdF3 deposit of Am-241 under an air gap, and its variants), a scratch folder to
// run it in, and summaries of the deposits with their statistical uncertainty.
#pragma once

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "fitting/fit.h"
#include "input/deck_fixture.h"

#include "support/run_program.h"

namespace simulation {

/// A scratch folder holding det.dat of the fit fixture and the data files, the working
/// directory while it lives.
struct Folder {
    std::filesystem::path folder;
    std::filesystem::path previous;
    Folder()
    {
        folder = makeScratchFolder("fit-simulation");
        std::filesystem::copy_file(std::filesystem::path(ALPHASIM_FIXTURES) / "fit" / "det.dat",
                                   folder / "det.dat");
        for (const char* name : {"stopping.dat", "photoelAttData.dat", "nuclides.xml"})
            copyDataFile(folder, name);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    ~Folder()
    {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
};

/// The source deck with the records named in `changes` replaced (labels as in the fixture).
inline std::string sourceDeck(const deckfixture::Changes& changes = {})
{
    std::ifstream in(std::string(ALPHASIM_FIXTURES) + "/fit/source.deck");
    std::ostringstream text;
    text << in.rdbuf();
    return deckfixture::withRecords(text.str(), changes);
}

// Variants of the source, each as the fit would see it.
inline const deckfixture::Changes convexSource = {{"M14", "6.5 0.2 0.05       # M14"},
                                                  {"M16", "y                  # M16"},
                                                  {"M17", "0.2 1.0            # M17"}};
inline const deckfixture::Changes exponentialSource = {{"M14", "6.5 2.0 0          # M14"},
                                                       {"M18", "y                  # M18"},
                                                       {"M19", "0.7 1.0            # M19"}};
inline const deckfixture::Changes lognormalParticles = {{"M24", "y                  # M24"},
                                                        {"M25", "0.8 1.6            # M25"},
                                                        {"M26", "2.0                # M26"}};
inline const deckfixture::Changes singleSphere = {{"M7", "2.0                # M7"},
                                                  {"M22", "n                  # M22"},
                                                  {"M27", "1.0 0.5            # M27"}};

/// What a histogram of deposits says between `low` and `high` (keV): the weight per decay (the
/// efficiency into that range) and the mean energy, with their statistical uncertainties from
/// the squared weights.
struct Summary {
    double efficiency = 0.0, efficiencySigma = 0.0;
    double mean = 0.0, meanSigma = 0.0;  // keV
};

inline Summary summarise(const Deposits& d, double low, double high)
{
    double w = 0.0, w2 = 0.0, e = 0.0;
    for (std::size_t i = 0; i < d.counts.size(); ++i) {
        const double energy = (static_cast<double>(i) + 0.5) * d.binWidth;
        if (energy < low || energy >= high) continue;
        w += d.counts[i];
        w2 += d.countsSquared[i];
        e += d.counts[i] * energy;
    }
    Summary s;
    s.efficiency = w / d.decays;
    s.efficiencySigma = std::sqrt(w2) / d.decays;
    s.mean = e / w;
    double spread = 0.0;
    for (std::size_t i = 0; i < d.counts.size(); ++i) {
        const double energy = (static_cast<double>(i) + 0.5) * d.binWidth;
        if (energy < low || energy >= high) continue;
        spread += d.countsSquared[i] * (energy - s.mean) * (energy - s.mean);
    }
    s.meanSigma = std::sqrt(spread) / w;
    return s;
}

}  // namespace simulation
