// rotation.cpp: turning a direction by a scattering angle.
#include <algorithm>
#include <cmath>

#include "library/library.h"

// Computes the new axis cosine from the old one, the polar cosine and the azimuth, clamped to [-1,
// 1] so the square roots stay real. The projection's angle phi then grows by delta, whose cosine
// and sine come from the spherical triangle formed by the old direction, the new direction and the
// axis.
void rotateDirection(float& w, float c, float psi, float& sinPhi, float& cosPhi)
{
    const float w0 = w;
    const float sinChi = std::sqrt(std::max(0.0f, 1.0f - c * c));
    const float s0 = std::sqrt(std::max(0.0f, 1.0f - w0 * w0));
    float w1 = w0 * c + s0 * sinChi * std::cos(psi);
    w1 = std::clamp(w1, -1.0f, 1.0f);
    const float s1 = std::sqrt(std::max(0.0f, 1.0f - w1 * w1));
    w = w1;
    if (s0 * s1 <= 0.0f) {
        sinPhi = std::sin(psi);
        cosPhi = std::cos(psi);
        return;
    }
    const float cosDelta = (c - w0 * w1) / (s0 * s1);
    const float sinDelta = std::sin(psi) * sinChi / s1;
    const float sinPhi0 = sinPhi;
    const float cosPhi0 = cosPhi;
    sinPhi = sinPhi0 * cosDelta + cosPhi0 * sinDelta;
    cosPhi = cosPhi0 * cosDelta - sinPhi0 * sinDelta;
}
