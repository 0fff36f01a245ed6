// Standard deviations and correlations from the curvature of the deviance: a positive definite
// curvature against its inverse by hand, and curvatures that are not positive definite, whose
// inverse is no covariance and gave "correlations" such as -2.4.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <toml++/toml.h>
#include <vector>

#include "fitting/covariance.h"
#include "fitting/fit_job.h"

namespace {

using Matrix = std::vector<std::vector<double>>;

// Half a Hessian whose pivots are 4, -5/4 and -119/5: indefinite. Its inverse, by hand, is
// [[5, -21, -12], [-21, -7, -21], [-12, -21, 5]] / 119: positive variances for the first and
// the last value, whose ratio -12 / 5 = -2.4 is what a correlation of them used to say.
const Matrix indefinite{{4.0, -3.0, -3.0}, {-3.0, 1.0, -3.0}, {-3.0, -3.0, 4.0}};

}  // namespace

// The curvature is inverted as given, with no factor of 2, and sigma is the square root of the
// inverse's diagonal: sqrt(1/3), sqrt(4/3) and sqrt(12/3) = 2.
TEST(Covariance, PositiveDefiniteCurvatureGivesTheInverseAndItsCorrelations)
{
    // [[4, 1, 0], [1, 1, 0], [0, 0, 0.25]]: inverse [[1, -1, 0], [-1, 4, 0], [0, 0, 12]] / 3.
    const CurvatureCovariance c =
        covarianceOfCurvature({{4.0, 1.0, 0.0}, {1.0, 1.0, 0.0}, {0.0, 0.0, 0.25}});
    EXPECT_TRUE(c.positiveDefinite);
    const double sigma[] = {std::sqrt(1.0 / 3.0), std::sqrt(4.0 / 3.0), 2.0};
    // The first two values correlate as (-1/3) / (sqrt(1/3) sqrt(4/3)) = -0.5; the third is
    // coupled to neither, so its off-diagonal correlations are 0.
    const double correlation[3][3] = {{1.0, -0.5, 0.0}, {-0.5, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(c.failed[i]) << i;
        EXPECT_NEAR(c.sigma[i], sigma[i], 1e-12) << i;
        for (std::size_t j = 0; j < 3; ++j)
            EXPECT_NEAR(c.correlation[i][j], correlation[i][j], 1e-12) << i << ", " << j;
    }
}

TEST(Covariance, CurvatureNotPositiveDefiniteGivesNoCorrelations)
{
    // Each case gives a half Hessian, the values expected to fail, and the sigma expected for each
    // value; the cases hold 3 or 2 values.
    struct Case {
        const char* what;
        Matrix halfHessian;
        std::vector<bool> failed;
        std::vector<double> sigma;  // the variance where positive, else 1 / sqrt(diagonal)
    };
    // The 2 x 2 inverse is [[-1, 2], [2, -1]] / 3, so neither variance is positive and each sigma
    // is 1 / sqrt(1) = 1; the singular case has no inverse and gives the same. In the last case
    // the inverse's diagonal is 1/4 and -1: the first value keeps sqrt(1/4) = 0.5, and the second,
    // whose diagonal entry -1 has no real square root, is expected to give an infinite sigma.
    const Case cases[] = {
        {"indefinite, two variances positive",
         indefinite,
         {false, true, false},
         {std::sqrt(5.0 / 119.0), 1.0, std::sqrt(5.0 / 119.0)}},
        {"indefinite 2 x 2: both variances negative",
         {{1.0, 2.0}, {2.0, 1.0}},
         {true, true},
         {1.0, 1.0}},
        {"singular", {{1.0, 1.0}, {1.0, 1.0}}, {true, true}, {1.0, 1.0}},
        {"a value not curved at all",
         {{4.0, 0.0}, {0.0, -1.0}},
         {false, true},
         {0.5, std::numeric_limits<double>::infinity()}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const CurvatureCovariance c = covarianceOfCurvature(k.halfHessian);
        // Even when some variances are positive, the covariance as a whole counts as not positive
        // definite.
        EXPECT_FALSE(c.positiveDefinite);
        EXPECT_EQ(c.failed, k.failed);
        for (std::size_t i = 0; i < k.sigma.size(); ++i) {
            // An infinite expectation is compared exactly, because EXPECT_NEAR would take infinity
            // minus infinity, which is NaN, and fail.
            if (std::isinf(k.sigma[i]))
                EXPECT_EQ(c.sigma[i], k.sigma[i]) << i;
            else
                EXPECT_NEAR(c.sigma[i], k.sigma[i], 1e-12) << i;
            for (std::size_t j = 0; j < k.sigma.size(); ++j) {
                // A value's correlation with itself is 1 where its sigma is its variance's;
                // there is none between different values.
                if (i == j && !k.failed[i])
                    EXPECT_EQ(c.correlation[i][j], 1.0) << i;
                else
                    EXPECT_TRUE(std::isnan(c.correlation[i][j])) << i << ", " << j;
            }
        }
    }
}

// The report is filled by hand from the indefinite curvature's result, without running a fit, so
// only the printing of undetermined correlations is under test.
TEST(Covariance, TableAndTomlSayUndeterminedWhereTheCurvatureIsNotPositiveDefinite)
{
    const CurvatureCovariance c = covarianceOfCurvature(indefinite);
    FitConfig config;
    FitReport report;
    for (const char* name : {"M14.2", "detDeadLayer", "detFwhm"}) {
        FitParameter p;
        p.name = name;
        p.meaning = "a value";
        p.max = 1.0;
        config.parameters.push_back(p);
        report.result.parameters.push_back({});
        report.result.correlationNames.push_back(name);
    }
    report.result.correlation = c.correlation;
    report.result.correlationsUndetermined = !c.positiveDefinite;
    report.window.low = {5000.0};
    report.window.high = {5001.0};
    report.window.counts = {3.0};
    report.window.total = 3.0;

    const std::string table = fitResultTable(config, report);
    // Only the first and last values have positive variances, so only their self-correlations
    // print as 1.000. Every other cell holds NaN and prints as undetermined, and that includes
    // detDeadLayer's own diagonal.
    EXPECT_NE(table.find("\ncorrelation               M14.2 detDeadLayer      detFwhm\n"
                         "M14.2                     1.000 undetermined undetermined\n"
                         "detDeadLayer       undetermined undetermined undetermined\n"
                         "detFwhm            undetermined undetermined        1.000\n"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find("\nnote: the curvature of the deviance at the best values is not "
                         "positive definite: it gives no covariance, and the correlations are "
                         "undetermined\n"),
              std::string::npos)
        << table;

    const std::string text = fitResultToml(config, report);
    // In the TOML the NaNs stay as nan entries, and a comment after the array's closing brackets
    // says why.
    EXPECT_NE(text.find("]]  # nan: undetermined (the curvature is not positive definite)\n"),
              std::string::npos)
        << text;
    // When the text is parsed back, the array keeps its 3 x 3 shape, and its NaN entries read as
    // doubles.
    const toml::table toml = toml::parse(text);
    const toml::array& rows = *toml["correlation"].as_array();
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const toml::array& row = *rows[i].as_array();
        ASSERT_EQ(row.size(), 3u);
        for (std::size_t j = 0; j < 3; ++j) {
            const double v = row[j].value<double>().value();
            // Index 1 is detDeadLayer, whose variance is -7/119, so even its diagonal entry is
            // NaN.
            if (i == j && i != 1)
                EXPECT_EQ(v, 1.0);
            else
                EXPECT_TRUE(std::isnan(v)) << i << ", " << j;
        }
    }
}
