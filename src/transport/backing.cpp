// backing.cpp: condensed-history transport of an alpha particle in the backing plate.
//
// Straight flights between single collisions that deflect by more than 1 degree in the
// centre-of-mass system (screened Rutherford cross section), a small-angle multiple-scattering
// deflection on each long flight (Highland's formula for the width), and continuous energy
// loss along each flight with atten, in sub-steps short enough that none loses more than 5 % of
// the energy. Only the depth and the direction are followed.
#include "transport/backing.h"

#include <algorithm>
#include <cmath>

#include "common/float_math.h"
#include "common/run_parameters.h"
#include "transport/coincidence.h"
#include "transport/stopping.h"

namespace {

constexpr float alphaRestEnergy = 3727409.0f;       // keV
constexpr float twiceAlphaRestEnergy = 7454818.0f;  // keV
constexpr float cosOneDegree = 0.9998477f;
constexpr float onePlusCosOneDegree = 1.9998477f;
constexpr float screeningLengthConstant =
    46832.164f;  // fm: Thomas-Fermi constant times Bohr radius
constexpr float hbarcSquaredOverEight = 4.8672476e9f;  // keV2 fm2
constexpr float highlandConstant = 27200.0f;           // keV, 13.6 MeV for charge 2
constexpr float highlandLogFactor = 0.038f;

}  // namespace

BackingPlate backingPlate(int z, int a, const std::array<float, 12>& parameters)
{
    BackingPlate plate;
    plate.density = parameters[8];
    plate.thickness = parameters[11];
    const float massNumber = static_cast<float>(a);
    const float atomicNumber = static_cast<float>(z);
    plate.massNumber = massNumber;
    plate.massRatio = 4.0f / massNumber;
    plate.minimumStep =
        fmath::pow(plate.density * 6.022137e23f / massNumber, -1.0f / 3.0f) * 10000.0f;
    const float zz1 = static_cast<float>(z * (z + 1));
    plate.radiationLength = 716.4f * massNumber /
                            (zz1 * fmath::log(287.0f / std::sqrt(atomicNumber))) / plate.density *
                            10000.0f;
    plate.collisionFactor =
        plate.density * 3.9228482f * atomicNumber * atomicNumber * onePlusCosOneDegree;
    plate.chargeFactor = 0.007f + 0.00005f * atomicNumber;
    plate.z23 = fmath::pow(atomicNumber, 2.0f / 3.0f);
    return plate;
}

FlightParameters flightParameters(const BackingPlate& plate, float energy)
{
    const float a = plate.massNumber;
    const float ecm = energy * a / (a + 4.0f);
    // Helium charge state as in atten, here only to count the electrons the ion still carries.
    float gamma2 = heliumChargeSquared(fmath::log(energy * 0.25f), plate.chargeFactor);
    if (gamma2 < 0.0f) gamma2 = 0.0f;
    const float gamma = std::sqrt(gamma2);
    const float screeningLength =
        screeningLengthConstant /
        std::sqrt(fmath::pow(2.0f * (1.0f - gamma), 2.0f / 3.0f) + plate.z23);  // fm
    FlightParameters flight;
    const float eta =
        hbarcSquaredOverEight / (screeningLength * screeningLength * alphaRestEnergy * ecm);
    flight.screening = eta;
    flight.freePath =
        (1.0f + eta) * (1.0f + 2.0f * eta - cosOneDegree) * a * ecm * ecm / plate.collisionFactor;
    return flight;
}

bool backingTrackable(int z, int a, const std::array<float, 12>& parameters)
{
    return z >= 1 && z <= 999 && a >= 1 && parameters[8] > 0.0f;
}

float collisionCosine(float u, float eta)
{
    const float twoOnePlusEta = 2.0f * (1.0f + eta);
    return (twoOnePlusEta * cosOneDegree - u * onePlusCosOneDegree * (1.0f + 2.0f * eta)) /
           (twoOnePlusEta - u * onePlusCosOneDegree);
}

float laboratoryCosine(float cmCosine, float massRatio)
{
    const float sine = std::sqrt(std::max(0.0f, 1.0f - cmCosine * cmCosine));
    const float thetaLab = fmath::atan(sine / (massRatio + cmCosine));
    const float cosine = fmath::cos(thetaLab);
    // A negative arc tangent means a deflection beyond 90 degrees. The sign bit is tested rather
    // than "< 0" so that a head-on collision (sine 0, negative denominator, atan -0) stays a
    // reversal instead of becoming no deflection at all.
    return std::signbit(thetaLab) ? -cosine : cosine;
}

void backingTransport(float& energy, float& w, float& sinAzimuth, float& cosAzimuth, int z, int a,
                      const std::array<float, 12>& parameters, float energyLimit,
                      std::array<float, 2>& scratch, RandomStream& rng)
{
    // The model needs a real element: an atomic number for the cross sections and a positive
    // mass number and density for the distance between atoms. A material code (or an empty
    // record) would give NaN flight lengths and a transport that never ends; such a plate takes
    // no part instead, as one of thickness 0: nothing lost, no number drawn, direction kept.
    if (!backingTrackable(z, a, parameters)) {
        energy = 0.0f;
        return;
    }
    const BackingPlate plate = backingPlate(z, a, parameters);
    const float dmin = plate.minimumStep;
    const float inputEnergy = energy;
    float e = energy;
    float depth = 0.0f;  // um below the plate surface
    bool left = false;

    for (;;) {
        const FlightParameters flight = flightParameters(plate, e);

        float s = -fmath::log(uniform(rng)) * flight.freePath;
        if (s < dmin) s = dmin;

        const float newDepth = depth + w * s;
        if (newDepth > plate.thickness) {
            left = true;
            s = (plate.thickness - depth) / w;
        } else if (newDepth < 0.0f) {
            left = true;
            // The distance back to the surface, -depth / w, written without dividing by w.
            s = s * depth / (std::fabs(depth + w * s) + depth);
        } else {
            depth = newDepth;
        }

        // Multiple scattering only on flights long enough for many small deflections.
        if (s > 10.0f * dmin) {
            const float t = s / plate.radiationLength;
            const float ratio = alphaRestEnergy / (e + alphaRestEnergy);
            const float beta = std::sqrt(1.0f - ratio * ratio);
            const float pc = std::sqrt(twiceAlphaRestEnergy * e);
            const float theta0 = highlandConstant * std::sqrt(t) *
                                 (1.0f + highlandLogFactor * fmath::log(t)) / beta / pc;
            fillUniform(rng, scratch);
            const float theta =
                theta0 * std::sqrt(-2.0f * fmath::log(scratch[0])) * fmath::cosTurn(scratch[1]);
            const float psi = twoPi * uniform(rng);
            rotateDirection(w, laboratoryCosine(fmath::cos(theta), plate.massRatio), psi,
                            sinAzimuth, cosAzimuth);
        }

        // Slowing down along the flight in sub-steps; a sub-step is accepted when it loses less
        // than 5 % of the energy (or is already as short as the distance between atoms).
        float done = 0.0f;
        float h = s;
        bool finished = false;
        while (!finished) {
            const float loss = atten(z, a, parameters, h, e);
            if (h > 1.00001f * dmin && loss / e >= 0.05f) {
                if (loss <= 0.5f * e) {
                    h = h * (1.0f - 1.1f * loss / e);
                } else {
                    h = 0.05f * h;
                }
                if (h < dmin) h = dmin;
                if (done + h > s) h = s - done;
            } else {
                done = done + h;
                e = e - loss;
                h = 2.0f * s;
            }
            finished = s - done < dmin;
            if (e < energyLimit) {
                energy = inputEnergy;
                return;
            }
        }

        if (e < energyLimit) {
            energy = inputEnergy;
            return;
        }
        if (left) break;

        // A single collision beyond 1 degree.
        const float u = uniform(rng);
        const float psi = twoPi * uniform(rng);
        rotateDirection(w, laboratoryCosine(collisionCosine(u, flight.screening), plate.massRatio),
                        psi, sinAzimuth, cosAzimuth);
    }
    energy = inputEnergy - e;
}
