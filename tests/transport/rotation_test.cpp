// Turning a direction by a scattering angle.
#include <array>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>

#include "common/random.h"
#include "transport/coincidence.h"

namespace {

// The stream the tests of this file draw from, as a worker of the program owns its own.
RandomStream rng;

struct Vector {
    double x, y, z;
};

Vector toVector(float w, float sinPhi, float cosPhi)
{
    const double s = std::sqrt(std::max(0.0, 1.0 - double(w) * w));
    return {s * cosPhi, s * sinPhi, w};
}

double dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

TEST(Rotation, TurnsByTheScatteringAngleAndKeepsAUnitProjection)
{
    const std::array<std::uint32_t, 2> seed{4711, 815};
    putSeed(rng, seed);
    for (int i = 0; i < 20000; ++i) {
        const float w0 = 2.0f * uniform(rng) - 1.0f;
        const float phi = twoPi * uniform(rng);
        const float c = 2.0f * uniform(rng) - 1.0f;
        const float psi = twoPi * uniform(rng);
        float w = w0;
        float sinPhi = std::sin(phi);
        float cosPhi = std::cos(phi);
        rotateDirection(w, c, psi, sinPhi, cosPhi);
        ASSERT_NEAR(double(w),
                    double(w0) * c + std::sqrt(1.0 - double(w0) * w0) *
                                         std::sqrt(1.0 - double(c) * c) * std::cos(psi),
                    1e-5);
        ASSERT_NEAR(double(sinPhi) * sinPhi + double(cosPhi) * cosPhi, 1.0, 1e-5);
        // The angle between the old and the new direction is the scattering angle, unless the
        // new direction lies so close to the axis that its azimuth no longer matters.
        if (1.0 - double(w) * w > 1e-4) {
            const double cosAngle =
                dot(toVector(w0, std::sin(phi), std::cos(phi)), toVector(w, sinPhi, cosPhi));
            ASSERT_NEAR(cosAngle, c, 2e-3) << "w0 " << w0 << " c " << c << " psi " << psi;
        }
    }
}

TEST(Rotation, AlongTheAxisTheAzimuthIsTheScatteringAzimuth)
{
    for (const float w0 : {1.0f, -1.0f}) {
        float w = w0;
        float sinPhi = 0.6f;
        float cosPhi = 0.8f;
        rotateDirection(w, 0.5f, 1.0f, sinPhi, cosPhi);
        EXPECT_FLOAT_EQ(w, 0.5f * w0);
        EXPECT_FLOAT_EQ(sinPhi, std::sin(1.0f));
        EXPECT_FLOAT_EQ(cosPhi, std::cos(1.0f));
    }
    // Turned onto the axis: no NaN either.
    float w = 0.0f;
    float sinPhi = 1.0f;
    float cosPhi = 0.0f;
    rotateDirection(w, 0.0f, 0.0f, sinPhi, cosPhi);
    EXPECT_FLOAT_EQ(w, 1.0f);
    EXPECT_TRUE(std::isfinite(sinPhi) && std::isfinite(cosPhi));
}

TEST(Rotation, NearTheAxisTheProjectionStaysAUnitVector)
{
    // One rounding step away from the axis the formula's cos and sin of the azimuth change are
    // far from a unit pair in single precision.
    const float nearAxis[] = {1.0f, std::nextafter(1.0f, 0.0f), 0.99999f, -0.9999999f};
    const std::array<std::uint32_t, 2> seed{12, 34};
    putSeed(rng, seed);
    for (const float w0 : nearAxis) {
        for (int i = 0; i < 2000; ++i) {
            float w = w0;
            float sinPhi = 0.0f;
            float cosPhi = 1.0f;
            const float c = 1.0f - 1e-6f * uniform(rng);
            rotateDirection(w, c, twoPi * uniform(rng), sinPhi, cosPhi);
            ASSERT_TRUE(std::isfinite(w) && std::isfinite(sinPhi) && std::isfinite(cosPhi));
            ASSERT_NEAR(double(sinPhi) * sinPhi + double(cosPhi) * cosPhi, 1.0, 1e-5)
                << "w0 " << w0 << " c " << c;
        }
    }
}

}  // namespace
