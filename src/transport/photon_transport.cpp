// photon_transport.cpp: the photon attenuation coefficients (photoelectric absorption and
// Compton scattering) and one gamma photon or X-ray in the detector slab.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/stop.h"
#include "transport/coincidence.h"

namespace {

constexpr float electronRestEnergy = 510.999f;           // keV
constexpr float photonCutoff = 1.0f;                     // keV; below it the photon is dropped
constexpr float avogadro = 6.022137e23f;                 // 1/mol
constexpr float piElectronRadiusSquared = 2.49465e-25f;  // cm2, pi r_e^2
// 0.5 (m c^2)^2 in keV^2, so that 130560 / (2E + mc^2)^2 = 0.5 / (1 + 2k)^2.
constexpr float halfRestEnergySquared = 130559.98f;

}  // namespace

float interpolateLinear(float x0, float x1, float y0, float y1, float x, const LineSink& console)
{
    if (std::fabs(x1 - x0) < 1e-10f)
        printFree(console, warningText(101, "x0 and x1 too close for interpolation"));
    return (x - x0) * y1 / (x1 - x0) + (x - x1) * y0 / (x0 - x1);
}

PhotonCoefficients photonCrossSections(float energy, const Medium& medium,
                                       const PhotoelectricTable& table, const LineSink& console)
{
    PhotonCoefficients mu;
    const float z = static_cast<float>(medium.z);
    const float a = static_cast<float>(medium.a);

    // Klein-Nishina total cross section per electron (Klein and Nishina 1929), times the
    // electron density.
    const float k = energy / electronRestEnergy;
    const float electronDensity = medium.density * avogadro * z / a;  // 1/cm3
    const float twoEPlusRest = 2.0f * energy + electronRestEnergy;
    const float bracket = (1.0f - 2.0f / k - 2.0f / (k * k)) * std::log(1.0f + 2.0f * k) + 0.5f +
                          4.0f / k - halfRestEnergySquared / (twoEPlusRest * twoEPlusRest);
    mu.compton = electronDensity * piElectronRadiusSquared / k * bracket;

    if (table.tabulated) {
        const int n = std::min(table.rowCount, static_cast<int>(table.rows.size()));
        for (int i = 0; i + 1 < n; ++i) {
            const float e0 = 1000.0f * table.rows[i][0];
            const float e1 = 1000.0f * table.rows[i + 1][0];
            if (e0 <= energy && energy < e1) {
                mu.photoelectric =
                    medium.density * interpolateLinear(e0, e1, table.rows[i][1],
                                                       table.rows[i + 1][1], energy, console);
                return mu;
            }
        }
        printFree(console, medium.z, energy);
        stopRun(errorText(101, "Photon energy out of range!"));
    }

    // Z^5 in 64-bit integers: exact, and free of the overflow a 32-bit product has above Z = 73.
    const std::int64_t z64 = medium.z;
    const float zFifth = static_cast<float>(z64 * z64 * z64 * z64 * z64);
    mu.photoelectric = 5.47817e-17f * zFifth * std::pow(13.6f / (1000.0f * energy), 3.5f) *
                       medium.density * avogadro / a;
    return mu;
}

/// Cosine of the Compton scattering angle from the Klein-Nishina distribution at k = E/mc^2,
/// by the mixture-and-rejection method of Butcher and Messel (Nucl. Phys. 20 (1960) 15) as
/// used in EGS: epsilon = E'/E is drawn from 1/epsilon or from epsilon, weighted by alpha1 and
/// alpha2, and accepted with the remaining factor 1 - epsilon sin^2(theta) / (1 + epsilon^2).
float sampleComptonCosine(float k, RandomStream& rng)
{
    const float onePlus2k = 1.0f + 2.0f * k;
    const float eps0 = 1.0f / onePlus2k;
    const float alpha1 = std::log(onePlus2k);
    const float alpha2 = 2.0f * k * (k + 1.0f) / (onePlus2k * onePlus2k);
    for (;;) {
        float eps;
        if (alpha1 / (alpha1 + alpha2) > uniform(rng)) {
            eps = std::pow(eps0, uniform(rng));
        } else {
            eps = std::sqrt((1.0f - eps0 * eps0) * uniform(rng) + eps0 * eps0);
        }
        const float t = (1.0f - eps) / (k * eps);
        const float cosTheta = 1.0f - t;
        const float acceptance =
            1.0f - (1.0f - eps) * (eps * onePlus2k - 1.0f) / (k * k * eps * (1.0f + eps * eps));
        if (acceptance >= uniform(rng)) return cosTheta;
    }
}

float transportPhoton(const Medium& medium, float energy, float thickness, float deadLayer,
                      const Direction& direction, const ElectronSettings& settings,
                      const PhotoelectricTable& table, float startHeight, DecayStream& stream)
{
    RandomStream& rng = stream.rng;
    Direction dir = direction;
    float height = startHeight;
    const float entryEnergy = energy;
    float e = energy;
    for (;;) {
        const PhotonCoefficients mu = photonCrossSections(e, medium, table, stream.console);
        const float total = mu.photoelectric + mu.compton;
        const bool absorbed = uniform(rng) <= mu.photoelectric / total;
        height += -std::log(uniform(rng)) * 1.0e4f / total * dir.w;
        if (height < 0.0f || height > thickness) return entryEnergy - e;

        if (absorbed) {
            (void)uniform(rng);  // drawn and not used; kept so the stream stays as it always was
            // The photoelectron takes the whole photon energy (no binding energy subtracted).
            ElectronSettings electron = settings;
            electron.parallelBeam = 0;
            electron.tracking = 0;
            const ElectronOutcome outcome =
                transportElectron(medium, e, thickness, height, deadLayer, dir, electron, stream);
            return (entryEnergy - e) + outcome.deposit;
        }

        const float cosTheta = sampleComptonCosine(e / electronRestEnergy, rng);
        const float psi = twoPi * uniform(rng);
        const float scattered = e / (1.0f + (1.0f - cosTheta) * e / electronRestEnergy);
        rotateDirection(dir.w, cosTheta, psi, dir.sinPhi, dir.cosPhi);
        // The Compton electron deposits its energy on the spot, in the dead layer as well.
        if (scattered < photonCutoff) return entryEnergy - scattered;
        e = scattered;
    }
}
