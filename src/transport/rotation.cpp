// rotation.cpp: turning a direction by a scattering angle.
#include <algorithm>
#include <cmath>

#include "common/float_math.h"
#include "transport/coincidence.h"

void rotateDirection(float& w, float c, float psi, float& sinPhi, float& cosPhi)
{
    const fmath::SinCos turn = fmath::sinCos(psi);
    const float w0 = w;
    const float sinChi = std::sqrt(std::max(0.0f, 1.0f - c * c));
    const float s0 = std::sqrt(std::max(0.0f, 1.0f - w0 * w0));
    float w1 = w0 * c + s0 * sinChi * turn.cos;
    w1 = std::clamp(w1, -1.0f, 1.0f);
    const float s1 = std::sqrt(std::max(0.0f, 1.0f - w1 * w1));
    w = w1;
    if (s0 * s1 <= 0.0f) {
        sinPhi = turn.sin;
        cosPhi = turn.cos;
        return;
    }
    const float cosDelta = (c - w0 * w1) / (s0 * s1);
    const float sinDelta = turn.sin * sinChi / s1;
    const float sinPhi0 = sinPhi;
    const float cosPhi0 = cosPhi;
    const float sinPhi1 = sinPhi0 * cosDelta + cosPhi0 * sinDelta;
    const float cosPhi1 = cosPhi0 * cosDelta - sinPhi0 * sinDelta;
    // Close to the axis s0 * s1 is tiny and the rounding of c - w0 * w1 makes (cos D, sin D)
    // far from a unit vector (by up to a half in single precision); without rescaling, the
    // error would also pile up from flight to flight.
    const float norm = std::sqrt(sinPhi1 * sinPhi1 + cosPhi1 * cosPhi1);
    if (!(norm > 0.0f) || !std::isfinite(norm)) {
        sinPhi = turn.sin;
        cosPhi = turn.cos;
        return;
    }
    sinPhi = sinPhi1 / norm;
    cosPhi = cosPhi1 / norm;
}
