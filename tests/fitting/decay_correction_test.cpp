// Decay correction of a count to its reference date, against values worked out by hand: whole
// half-lives double an activity, and a count one half-life long measures 1 / (2 ln 2) of the
// activity at its start.
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

#include "fitting/decay_correction.h"

namespace {

constexpr double ln2 = std::numbers::ln2;
constexpr double day = 86400.0;

TEST(DecayCorrection, WholeHalfLivesByHand)
{
    const double T = 3.66 * day;
    const struct {
        double elapsed, real;  // in half-lives
        double factor;
    } cases[] = {
        {0.0, 0.0, 1.0},
        {1.0, 0.0, 2.0},
        {3.0, 0.0, 8.0},
        {-1.0, 0.0, 0.5},  // a reference after the count's start
        // The mean over one half-life from the start: (1 - 1/2) / ln 2 of the start's activity.
        {0.0, 1.0, 2.0 * ln2},
        {2.0, 1.0, 8.0 * ln2},
        // Two half-lives: (1 - 1/4) / (2 ln 2).
        {0.0, 2.0, 8.0 * ln2 / 3.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(countDecayFactor(T, c.elapsed * T, c.real * T), c.factor, 1e-14 * c.factor)
            << c.elapsed << " " << c.real;
    }
    EXPECT_NEAR(decayedFraction(T, 2.0 * T), 0.25, 1e-16);
    EXPECT_NEAR(decayedFractionHalfLifeSensitivity(T, 2.0 * T), 2.0 * ln2, 1e-15);
}

TEST(DecayCorrection, TheExampleOfTheIssue)
{
    // A 3.84-day count of Ra-224 (3.631 d) from the reference: the mean over the count is 0.71
    // of the activity at its start, so the factor is its inverse.
    const double x = ln2 * 3.84 / 3.631;
    EXPECT_NEAR(countDecayFactor(3.631 * day, 0.0, 3.84 * day), x / (1.0 - std::exp(-x)), 1e-14);
    EXPECT_NEAR(1.0 / countDecayFactor(3.631 * day, 0.0, 3.84 * day), 0.71, 0.005);
}

TEST(DecayCorrection, LongLivedNuclidesKeepTheirDigits)
{
    // Sm-147, 1.079e11 y, counted a week: the factor is 1 + lambda (elapsed + t / 2) to the
    // last bit, where x / (1 - exp(-x)) written out would be off by tens of percent (x ~ 1e-13).
    const double T = 3404992315400000000.0;
    const double lambda = ln2 / T;
    const double elapsed = 30 * day, real = 7 * day;
    const double expected = 1.0 + lambda * (elapsed + 0.5 * real);
    EXPECT_NEAR(countDecayFactor(T, elapsed, real), expected, 4e-16);
    EXPECT_GT(countDecayFactor(T, elapsed, real), 1.0);
    EXPECT_NEAR(countDecayHalfLifeSensitivity(T, elapsed, real), -lambda * (elapsed + 0.5 * real),
                1e-6 * lambda * (elapsed + 0.5 * real));
}

TEST(DecayCorrection, TheSensitivityIsTheDerivativeOfTheFactor)
{
    // By hand where it is simple: one half-life elapsed, none counted, gives -ln 2; a count of
    // one half-life from the reference gives -(1 - ln 2).
    const double T = 138.3763 * day;
    EXPECT_NEAR(countDecayHalfLifeSensitivity(T, T, 0.0), -ln2, 1e-15);
    EXPECT_NEAR(countDecayHalfLifeSensitivity(T, 0.0, T), -(1.0 - ln2), 1e-15);
    // Elsewhere against a central difference of ln F in ln T.
    for (const double elapsed : {0.1, 1.0, 5.0})
        for (const double real : {0.01, 0.5, 3.0}) {
            const double h = 1e-5;
            const double numeric =
                (std::log(countDecayFactor(T * std::exp(h), elapsed * T, real * T)) -
                 std::log(countDecayFactor(T * std::exp(-h), elapsed * T, real * T))) /
                (2.0 * h);
            EXPECT_NEAR(countDecayHalfLifeSensitivity(T, elapsed * T, real * T), numeric, 1e-8)
                << elapsed << " " << real;
        }
}

}  // namespace
