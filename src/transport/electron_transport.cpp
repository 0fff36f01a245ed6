// electron_transport.cpp: a condensed random walk of one electron through a plane layer.
#include <cmath>
#include <cstdio>
#include <string>

#include "common/fields.h"
#include "common/float_math.h"
#include "transport/coincidence.h"

namespace {

constexpr float electronRestEnergy = 510.999f;  // keV
constexpr float avogadro = 6.022137e23f;        // 1/mol
constexpr float electronCutoff = 1.0f;          // keV; below it the electron stops
constexpr float ln2 = 0.693147f;

// Bounds that make every loop of the walk end whatever the medium. None is reached by a real
// medium: the mean distance between atoms of a solid is some 2e-4 um, a flight a few hundred um
// at most, a 20 MeV electron takes some 35000 flights and a flight a few hundred pieces.
constexpr float leastLengthFloor = 1.0e-5f;  // um
constexpr float longestFlight = 1.0e30f;     // um
constexpr int maxFlights = 1000000;
constexpr int maxPiecePasses = 100000;

/// The formulas need an element (Z from 1 to 999, the element codes of the stopping data), a mass
/// number and a density; anything else is no medium an electron can be followed in.
bool transportable(const Medium& medium)
{
    return medium.z >= 1 && medium.z <= 999 && medium.a >= 1 && medium.density > 0.0f &&
           std::isfinite(medium.density);
}

/// The power of Z in the screening parameter of `model` (models 1 and 2 use Z^0.66667, model 3
/// Z^0.6667; any other model none). It does not change along the walk, so the transport works
/// it out once per electron instead of once per flight.
float screeningZPower(int model, float z)
{
    switch (model) {
    case 1:
    case 2:
        return fmath::pow(z, 0.66667f);
    case 3:
        return fmath::pow(z, 0.6667f);
    default:
        return 0.0f;
    }
}

/// Screening parameter of the screened-Rutherford cross section at `energy` (keV), with
/// `zPower` = screeningZPower(model, z). Models 1 and 2 are Wentzel-type forms with two
/// constants; model 3 is Moliere's (with beta2 = v^2/c^2). Any other model keeps `eta` as it is.
void updateScreening(float& eta, int model, float z, float zPower, float energy, float beta2)
{
    switch (model) {
    case 1:
        eta = 5.45f * zPower / (1000.0f * energy);
        break;
    case 2:
        eta = 2.61f * zPower / (1000.0f * energy);
        break;
    case 3: {
        const float tau = energy / electronRestEnergy;
        const float zOverAlpha = z / 137.0f;
        eta = 1.699e-5f * zPower * (1.13f + 3.76f * zOverAlpha * zOverAlpha / beta2) /
              (tau * (tau + 2.0f));
        break;
    }
    default:
        break;
    }
}

/// Energy (keV) lost over `length` (um) at `energy`: the Bethe formula for electrons with the
/// Rohrlich-Carlson correction and a mean excitation energy of 16 Z^0.9 eV (0.261631 Z^1.8 is
/// I^2/2 in keV^2). `beta2` and `gamma1` = sqrt(1 - beta2) belong to the flight's start.
float betheLoss(float stoppingFactor, float beta2, float gamma1, float zPower, float energy,
                float length)
{
    const float ePlusRest = energy + electronRestEnergy;
    const float oneMinusG = 1.0f - gamma1;
    // Far below a keV the logarithm turns negative (only an electron that enters the layer
    // with so little energy gets there); the formula would then hand it energy.
    const float loss =
        stoppingFactor / beta2 *
        (fmath::log(beta2 * energy * ePlusRest * ePlusRest / (0.261631f * zPower)) + 1.0f - beta2 -
         (2.0f * gamma1 - 1.0f + beta2) * ln2 + oneMinusG * oneMinusG / 8.0f) *
        length;
    return loss > 0.0f ? loss : 0.0f;
}

/// One tracking.dat line: energy, x, y, height, each f(9.4) followed by one blank. The fields
/// are short enough to stay in the strings' own storage, so writing them to a file allocates
/// nothing.
void writePathLine(const LineSink& sink, float energy, float x, float y, float height)
{
    char line[4 * 10 + 1];
    std::size_t length = 0;
    for (const float value : {energy, x, y, height}) {
        const std::string field = fieldF(value, 9, 4);
        for (const char c : field) {
            if (length < sizeof line - 1) line[length++] = c;
        }
        if (length < sizeof line - 1) line[length++] = ' ';
    }
    writeLine(sink, std::string_view(line, length));
}

}  // namespace

ElectronOutcome transportElectron(const Medium& medium, float energy, float thickness,
                                  float startHeight, float deadLayer, Direction& direction,
                                  const ElectronSettings& settings, DecayStream& stream)
{
    ElectronOutcome outcome;
    if (settings.parallelBeam == 1) direction.w = 1.0f;
    // An electron without energy has nothing to lose (and would make every formula below 0/0).
    if (!(energy > 0.0f && std::isfinite(energy))) return outcome;
    // No atoms, no mass or no density: the layer is as good as empty, the electron crosses it.
    if (!transportable(medium)) return outcome;

    const float z = static_cast<float>(medium.z);
    const float a = static_cast<float>(medium.a);
    float e = energy;
    float height = startHeight;
    float trackX = 0.0f;
    float trackY = 0.0f;
    float trackHeight = startHeight;
    bool left = false;

    const float stoppingFactor = 0.0153536f * z * medium.density / a;  // keV/um
    // No flight is shorter than the mean distance between atoms.
    float leastLength = 1.0e4f * fmath::pow(medium.density * avogadro / a, -1.0f / 3.0f);
    // Beyond any real density the pieces would no longer advance the travelled length.
    if (!(leastLength >= leastLengthFloor)) leastLength = leastLengthFloor;
    const float elasticFactor = 0.056f * (182.0f / static_cast<float>(medium.z * (medium.z + 1))) *
                                (2.7f / medium.density) * (a / 27.0f);  // um/keV2
    const float zPower = fmath::pow(z, 1.8f);
    const float screeningPower = screeningZPower(settings.screeningModel, z);
    const bool writing = settings.tracking == 1 && tracksPaths(stream);

    for (int flight = 1;; ++flight) {
        const float restRatio = electronRestEnergy / (e + electronRestEnergy);
        const float beta2 = 1.0f - restRatio * restRatio;
        updateScreening(stream.screeningEta, settings.screeningModel, z, screeningPower, e, beta2);
        const float eta = stream.screeningEta;

        // Free flight to the next elastic scattering (screened Rutherford mean free path).
        const float meanFreePath = elasticFactor * eta * (eta + 1.0f) * e * e;
        float s = -fmath::log(uniform(stream.rng)) * meanFreePath;
        if (!(s >= leastLength)) s = leastLength;  // a NaN free path too
        if (s > longestFlight) s = longestFlight;

        const float w = direction.w;
        const float next = height + w * s;
        if (next > thickness) {
            s = (thickness - height) / w;
            left = true;
        } else if (next < 0.0f) {
            s = s * height / (std::fabs(next) + height);
            left = true;
        } else {
            height = next;
        }

        // Continuous loss along the flight, in pieces short enough that the loss of a piece stays
        // below a tenth of the energy (or of the least length). The whole flight loses its
        // energy, even when the electron falls below the cut-off on the way: the stop test comes
        // after the flight, and an early exit would leave the rest of the flight's loss in the
        // electron (and so in the dead layer, where only the rest is counted).
        const float gamma1 = std::sqrt(1.0f - beta2);
        float trial = s;
        float travelled = 0.0f;
        float lost = 0.0f;
        int passes = 0;
        do {
            float loss = betheLoss(stoppingFactor, beta2, gamma1, zPower, e, trial);
            if (trial <= 1.00001f * leastLength || loss < 0.1f * e) {
                // A piece never reaches beyond the end of the flight.
                if (travelled + trial > s) {
                    trial = s - travelled;
                    loss = betheLoss(stoppingFactor, beta2, gamma1, zPower, e, trial);
                }
                // Nor takes more than the electron has.
                if (loss > e) loss = e;
                travelled += trial;
                e -= loss;
                lost += loss;
                trial = s;
                if (!(e > 0.0f)) break;  // nothing left to lose
            } else {
                trial = (0.99f - loss / e) * trial;
                if (!(trial >= leastLength)) trial = leastLength;
                if (travelled + trial > s) trial = s - travelled;
            }
        } while (s - travelled >= leastLength && ++passes < maxPiecePasses);

        if (writing) {
            writePathLine(stream.tracking, e, trackX, trackY, trackHeight);
            const float sinTheta = std::sqrt(1.0f - w * w);
            trackX += sinTheta * s * direction.cosPhi;
            trackY += sinTheta * s * direction.sinPhi;
            trackHeight += w * s;
        }

        if (height > deadLayer)
            outcome.deposit += lost;
        else if (settings.deadLayerLinear == 1 && height < deadLayer)
            outcome.deposit += lost * height / deadLayer;

        // Past the last flight allowed the electron counts as stopped where it is.
        if (e < electronCutoff || flight == maxFlights) {
            outcome.deposit += e;
            e = 0.0f;
            break;
        }
        if (left) break;

        // Elastic scattering: polar angle from the screened Rutherford distribution.
        const float r1 = uniform(stream.rng);
        const float r2 = uniform(stream.rng);
        const float psi = twoPi * r2;
        const float cosChi = 1.0f - 2.0f * eta * r1 / (1.0f - r1 + eta);
        rotateDirection(direction.w, cosChi, psi, direction.sinPhi, direction.cosPhi);
    }

    outcome.lost = energy - e;
    return outcome;
}
