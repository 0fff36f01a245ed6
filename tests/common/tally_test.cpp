// What the decays add up: a weighted deposit shared between the two nearest bin centres.
#include <gtest/gtest.h>

#include "common/tally.h"

namespace {

// Bins of 1 keV centred on 0.5, 1.5, 2.5 and 3.5 keV. A hit is split in proportion to its
// distance from the two centres around it, its squared weight in the same proportions, so the
// histogram's centroid is the hit's energy; parts beyond the first and last centre are lost.
TEST(DepositHistogram, AHitIsSharedBetweenTheTwoNearestCentres)
{
    DepositHistogram h;
    h.binWidth = 1.0f;
    h.weights.assign(4, 0.0);
    h.squaredWeights.assign(4, 0.0);
    addDeposit(h, {1.75f, 2.0});  // 0.25 keV past the centre of bin 1: 3/4 there, 1/4 in bin 2
    EXPECT_EQ(h.weights, (std::vector<double>{0.0, 1.5, 0.5, 0.0}));
    EXPECT_EQ(h.squaredWeights, (std::vector<double>{0.0, 3.0, 1.0, 0.0}));
    addDeposit(h, {2.5f, 1.0});  // on a centre: all of it there
    EXPECT_EQ(h.weights, (std::vector<double>{0.0, 1.5, 1.5, 0.0}));
    addDeposit(h, {0.25f, 4.0});  // below the first centre: the part below is lost
    EXPECT_EQ(h.weights[0], 3.0);
    addDeposit(h, {3.75f, 4.0});  // beyond the last centre
    EXPECT_EQ(h.weights[3], 3.0);
    for (const float outside : {-1.0f, 4.5f, 100.0f}) addDeposit(h, {outside, 1.0});
    EXPECT_EQ(h.weights, (std::vector<double>{3.0, 1.5, 1.5, 3.0}));
    EXPECT_EQ(h.squaredWeights, (std::vector<double>{12.0, 3.0, 2.0, 12.0}));
}

}  // namespace
