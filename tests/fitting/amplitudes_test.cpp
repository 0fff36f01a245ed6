// The profiled amplitudes: the non-negative Poisson maximum likelihood of a sum of templates,
// and the covariance from the deviance's Hessian, against closed forms and against spectra
// drawn by the standard library's own Poisson generator.
#include <cmath>
#include <gtest/gtest.h>
#include <random>

#include "fitting/amplitudes.h"
#include "fitting/fit.h"

namespace {

using Matrix = std::vector<std::vector<double>>;

/// A Gaussian peak of unit area on channels 0 .. n-1.
std::vector<double> peak(std::size_t n, double centre, double sigma)
{
    std::vector<double> v(n);
    for (std::size_t c = 0; c < n; ++c) {
        const double x = (static_cast<double>(c) + 0.5 - centre) / sigma;
        v[c] = std::exp(-0.5 * x * x) / (sigma * std::sqrt(2.0 * M_PI));
    }
    return v;
}

/// Two overlapping peaks and a flat background of one count per channel per unit amplitude.
Matrix threeTemplates(std::size_t n)
{
    return {peak(n, 30.0, 4.0), peak(n, 35.0, 4.0), std::vector<double>(n, 1.0)};
}

/// The expected Fisher information of Poisson counts of mean sum a_j X_j: sum X_j X_k / mu.
Matrix fisher(const Matrix& columns, const std::vector<double>& a)
{
    const std::vector<double> mu = linearExpectation(columns, a);
    Matrix f(columns.size(), std::vector<double>(columns.size(), 0.0));
    for (std::size_t j = 0; j < columns.size(); ++j)
        for (std::size_t k = 0; k < columns.size(); ++k)
            for (std::size_t c = 0; c < mu.size(); ++c)
                f[j][k] += columns[j][c] * columns[k][c] / mu[c];
    return f;
}

TEST(Amplitudes, SeparateTemplatesGiveTheirOwnCountsOverTheirSums)
{
    // Templates on channels of their own: each amplitude is the counts under it over its sum
    // (the Poisson maximum likelihood of one scale), and its variance a^2 / N.
    const Matrix columns = {{2.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 0.5, 0.5}};
    const std::vector<double> n = {30.0, 14.0, 7.0, 3.0};
    const ProfiledAmplitudes p = profileAmplitudes(n, columns);
    EXPECT_NEAR(p.values[0], 44.0 / 3.0, 1e-9);
    EXPECT_NEAR(p.values[1], 10.0, 1e-9);
    EXPECT_FALSE(p.atZero[0]);
    EXPECT_NEAR(p.deviance, poissonDeviance(n, linearExpectation(columns, p.values)), 1e-12);
    Matrix h = devianceHessian(n, columns, p.values);
    for (auto& row : h)
        for (double& v : row) v *= 0.5;
    const Matrix covariance = inverseMatrix(h);
    EXPECT_NEAR(covariance[0][0], std::pow(44.0 / 3.0, 2) / 44.0, 1e-9);
    EXPECT_NEAR(covariance[1][1], 100.0 / 10.0, 1e-9);
    EXPECT_NEAR(covariance[0][1], 0.0, 1e-12);
}

TEST(Amplitudes, ATemplateTheCountsDoNotWantIsHeldAtZero)
{
    // Nothing under the second template: its amplitude is 0 exactly, and said to be.
    const Matrix separate = {{1.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    const ProfiledAmplitudes empty = profileAmplitudes({5.0, 7.0, 0.0}, separate);
    EXPECT_EQ(empty.values[1], 0.0);
    EXPECT_TRUE(empty.atZero[1]);
    EXPECT_NEAR(empty.values[0], 6.0, 1e-9);

    // Counts that a peak at channel 30 explains, with a wider template under it that the
    // unconstrained likelihood would take negatively (to narrow the sum): the amplitude stops
    // at 0 with the deviance rising into the allowed side (Karush-Kuhn-Tucker), and the free
    // one solves its own equation to rounding.
    const std::size_t channels = 60;
    const Matrix columns = {peak(channels, 30.0, 3.0), peak(channels, 30.0, 9.0)};
    std::vector<double> n = linearExpectation(columns, {1000.0, 0.0});
    for (double& v : n)
        v = std::round(v * 0.92);  // narrower than the first template: no room for the second
    const ProfiledAmplitudes p = profileAmplitudes(n, columns);
    const std::vector<double> g = devianceGradient(n, columns, p.values);
    EXPECT_TRUE(p.atZero[1]);
    EXPECT_EQ(p.values[1], 0.0);
    EXPECT_GT(g[1], 0.0);
    EXPECT_LT(std::fabs(g[0]) * p.values[0], 1e-8);
}

TEST(Amplitudes, ConvergedToRoundingWhateverTheScale)
{
    // The same counts with the templates scaled by 10^3 give amplitudes scaled by 10^-3 and the
    // same deviance to rounding: the iteration stops at the optimum, not at a tolerance of the
    // values.
    const std::size_t channels = 80;
    const Matrix columns = threeTemplates(channels);
    std::mt19937_64 engine(7);
    std::vector<double> n;
    for (double mu : linearExpectation(columns, {800.0, 300.0, 2.0}))
        n.push_back(std::poisson_distribution<int>(mu)(engine));
    Matrix scaled = columns;
    for (auto& column : scaled)
        for (double& v : column) v *= 1e3;
    const ProfiledAmplitudes a = profileAmplitudes(n, columns), b = profileAmplitudes(n, scaled);
    for (std::size_t j = 0; j < 3; ++j)
        EXPECT_NEAR(b.values[j] * 1e3, a.values[j], 1e-9 * a.values[j]) << j;
    EXPECT_NEAR(a.deviance, b.deviance, 1e-9);
    const std::vector<double> g = devianceGradient(n, columns, a.values);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_LT(std::fabs(g[j]) * a.values[j], 1e-7) << j;
}

TEST(Amplitudes, CovarianceIsTheInverseFisherAndTheSpreadOverDrawnSpectra)
{
    // Two peaks 5 channels apart (sigma 4: strongly correlated) on a flat background.
    // 2 H^-1 at the fitted amplitudes is, on average, the inverse of the expected Fisher
    // information; the spread of the fitted amplitudes over 2000 spectra drawn by the standard
    // library's Poisson generator is that inverse too, within its sampling error.
    const std::size_t channels = 70;
    const Matrix columns = threeTemplates(channels);
    const std::vector<double> truth = {2000.0, 1000.0, 3.0};
    const Matrix expected = inverseMatrix(fisher(columns, truth));
    ASSERT_FALSE(expected.empty());
    std::mt19937_64 engine(20261216);
    const int draws = 2000;
    std::vector<double> mean(3, 0.0);
    Matrix second(3, std::vector<double>(3, 0.0)),
        hessianCovariance(3, std::vector<double>(3, 0.0));
    const std::vector<double> mu = linearExpectation(columns, truth);
    for (int d = 0; d < draws; ++d) {
        std::vector<double> n;
        for (double m : mu) n.push_back(std::poisson_distribution<int>(m)(engine));
        const ProfiledAmplitudes p = profileAmplitudes(n, columns);
        ASSERT_FALSE(p.atZero[0] || p.atZero[1] || p.atZero[2]);
        Matrix h = devianceHessian(n, columns, p.values);
        for (auto& row : h)
            for (double& v : row) v *= 0.5;
        const Matrix c = inverseMatrix(h);
        for (std::size_t j = 0; j < 3; ++j) {
            mean[j] += p.values[j] / draws;
            for (std::size_t k = 0; k < 3; ++k) {
                second[j][k] += p.values[j] * p.values[k] / draws;
                hessianCovariance[j][k] += c[j][k] / draws;
            }
        }
    }
    for (std::size_t j = 0; j < 3; ++j) {
        const double sigma = std::sqrt(expected[j][j]);
        // Unbiased within 4 standard errors of the mean.
        EXPECT_NEAR(mean[j], truth[j], 4.0 * sigma / std::sqrt(draws)) << j;
        for (std::size_t k = 0; k < 3; ++k) {
            const double scale = std::sqrt(expected[j][j] * expected[k][k]);
            // The sample covariance's standard error is about sqrt(2 / draws) of its scale.
            const double sample = second[j][k] - mean[j] * mean[k];
            EXPECT_NEAR(sample / scale, expected[j][k] / scale, 4.0 * std::sqrt(2.0 / draws))
                << j << k;
            EXPECT_NEAR(hessianCovariance[j][k] / scale, expected[j][k] / scale, 0.02) << j << k;
        }
    }
    // The two peaks' amplitudes are strongly anticorrelated: the case is a real test.
    EXPECT_LT(expected[0][1] / std::sqrt(expected[0][0] * expected[1][1]), -0.5);
}

TEST(Amplitudes, InverseOfAKnownMatrix)
{
    const Matrix m = {{4.0, 1.0}, {1.0, 3.0}};
    const Matrix inverse = inverseMatrix(m);
    EXPECT_NEAR(inverse[0][0], 3.0 / 11.0, 1e-15);
    EXPECT_NEAR(inverse[0][1], -1.0 / 11.0, 1e-15);
    EXPECT_NEAR(inverse[1][1], 4.0 / 11.0, 1e-15);
    EXPECT_TRUE(inverseMatrix({{1.0, 2.0}, {2.0, 4.0}}).empty());
}

/// The joint deviance of one channel's sample count n (expecting s + r beta) and background count
/// b (expecting beta), written out.
double jointChannel(double s, double n, double b, double r, double beta)
{
    const double mu = s + r * beta;
    return 2.0 * (mu - n + (n > 0.0 ? n * std::log(n / mu) : 0.0)) +
           2.0 * (beta - b + (b > 0.0 ? b * std::log(b / beta) : 0.0));
}

TEST(MeasuredBackground, EachChannelsRateIsTheJointMaximum)
{
    // The rate that minimises the joint deviance: no lower one on either side, and without
    // a signal the pooled counts over the pooled live time, (n + b) / (r + 1).
    struct Case {
        double s, n, b, r;
    };
    for (const Case& c :
         {Case{0.0, 7.0, 20.0, 0.25}, Case{3.0, 10.0, 8.0, 0.5}, Case{40.0, 38.0, 2.0, 2.0},
          Case{12.0, 0.0, 5.0, 1.0}, Case{1.5, 4.0, 0.0, 0.3}, Case{0.2, 9.0, 1.0, 4.0}}) {
        SCOPED_TRACE(c.s);
        const double beta = backgroundRate(c.s, c.n, c.b, c.r);
        EXPECT_GE(beta, 0.0);
        const double at = jointChannel(c.s, c.n, c.b, c.r, beta);
        for (const double step : {1e-3, 1e-2})
            EXPECT_LE(at, jointChannel(c.s, c.n, c.b, c.r, beta + step) + 1e-12);
        if (beta > 1e-2) EXPECT_LE(at, jointChannel(c.s, c.n, c.b, c.r, beta - 1e-2) + 1e-12);
        if (c.s == 0.0) EXPECT_NEAR(beta, (c.n + c.b) / (c.r + 1.0), 1e-12);
        // The deviance of a one-channel spectrum is that channel's joint deviance at the rate.
        const MeasuredBackground background{{c.b}, c.r};
        EXPECT_NEAR(linearDeviance({c.n}, {c.s}, &background), at, 1e-9);
    }
}

TEST(MeasuredBackground, HessianIsTheCurvatureOfTheDevianceWithTheRatesAtTheirBest)
{
    // Two peaks on a background counted four times as long: the closed-form Hessian against
    // central differences of the deviance whose rates are chosen anew at every point.
    const std::size_t n = 60;
    const Matrix columns = {peak(n, 25.0, 4.0), peak(n, 35.0, 5.0)};
    std::vector<double> measured(n), blank(n);
    for (std::size_t c = 0; c < n; ++c) {
        measured[c] = std::round(300.0 * columns[0][c] + 200.0 * columns[1][c] + 2.0 + c % 3);
        blank[c] = std::round(8.0 + 0.1 * static_cast<double>(c) + c % 2);
    }
    const MeasuredBackground background{blank, 0.25};
    const std::vector<double> a = {290.0, 210.0};
    const Matrix h = devianceHessian(measured, columns, a, &background);
    const std::vector<double> g = devianceGradient(measured, columns, a, &background);
    auto deviance = [&](double da, double db) {
        return linearDeviance(measured, linearExpectation(columns, {a[0] + da, a[1] + db}),
                              &background);
    };
    const double step = 0.5;
    EXPECT_NEAR(g[0], (deviance(step, 0) - deviance(-step, 0)) / (2 * step),
                1e-4 * std::fabs(g[0]) + 1e-6);
    EXPECT_NEAR(h[0][0],
                (deviance(step, 0) - 2 * deviance(0, 0) + deviance(-step, 0)) / (step * step),
                1e-3 * h[0][0]);
    EXPECT_NEAR(h[1][1],
                (deviance(0, step) - 2 * deviance(0, 0) + deviance(0, -step)) / (step * step),
                1e-3 * h[1][1]);
    EXPECT_NEAR(h[0][1],
                (deviance(step, step) - deviance(step, -step) - deviance(-step, step) +
                 deviance(-step, -step)) /
                    (4 * step * step),
                1e-3 * std::fabs(h[0][1]) + 1e-9);
    // The background's own noise takes curvature away: less than with a background known
    // exactly.
    std::vector<double> known(n);
    for (std::size_t c = 0; c < n; ++c) known[c] = 0.25 * blank[c];
    Matrix withKnown = columns;
    withKnown.push_back(known);
    const Matrix exact = devianceHessian(measured, withKnown, {a[0], a[1], 1.0});
    EXPECT_LT(h[0][0], exact[0][0]);
}

TEST(MeasuredBackground, AmplitudesOfDrawnSpectraWithTheirBlankHaveUnitPulls)
{
    // A peak of 400 counts on a background of 20 counts per channel, and a blank counted as
    // long: the fitted amplitude's pull (fit - truth) / sigma over 400 draws has mean 0 and
    // standard deviation 1 (3 sigma: 0.15 and 0.11 for 400 draws). Taking the blank's counts
    // as the background's mean instead leaves out their noise, and the pulls come out too wide.
    const std::size_t n = 80;
    const std::vector<double> shape = peak(n, 40.0, 5.0);
    std::mt19937_64 generator(17);
    double sum = 0.0, squares = 0.0, naiveSquares = 0.0;
    const int draws = 400;
    for (int d = 0; d < draws; ++d) {
        std::vector<double> measured(n), blank(n);
        for (std::size_t c = 0; c < n; ++c) {
            measured[c] = std::poisson_distribution<int>(400.0 * shape[c] + 20.0)(generator);
            blank[c] = std::poisson_distribution<int>(20.0)(generator);
        }
        const MeasuredBackground background{blank, 1.0};
        const ProfiledAmplitudes p = profileAmplitudes(measured, {shape}, &background);
        Matrix h = devianceHessian(measured, {shape}, p.values, &background);
        const double sigma = std::sqrt(2.0 / h[0][0]);
        const double pull = (p.values[0] - 400.0) / sigma;
        sum += pull;
        squares += pull * pull;
        // The blank taken as exact: as if counted a million times as long.
        std::vector<double> exact(n);
        for (std::size_t c = 0; c < n; ++c) exact[c] = 1e6 * blank[c];
        const MeasuredBackground known{exact, 1e-6};
        const ProfiledAmplitudes naive = profileAmplitudes(measured, {shape}, &known);
        const Matrix hn = devianceHessian(measured, {shape}, naive.values, &known);
        const double naivePull = (naive.values[0] - 400.0) / std::sqrt(2.0 / hn[0][0]);
        naiveSquares += naivePull * naivePull;
    }
    const double mean = sum / draws;
    EXPECT_NEAR(mean, 0.0, 0.15);
    EXPECT_NEAR(std::sqrt(squares / draws - mean * mean), 1.0, 0.11);
    EXPECT_GT(std::sqrt(naiveSquares / draws), 1.2) << std::sqrt(naiveSquares / draws);
}

}  // namespace
