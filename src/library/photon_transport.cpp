// photon_transport.cpp: one gamma photon or X-ray in the detector slab (photoabsorption and
// Compton scattering).
#include <cmath>

#include "library/coincidence.h"
#include "run/random.h"

namespace {

constexpr float electronRestEnergy = 510.999f;  // keV
constexpr float photonCutoff = 1.0f;            // keV; below it the photon is dropped

}  // namespace

/// Cosine of the Compton scattering angle from the Klein-Nishina distribution at k = E/mc^2,
/// by the mixture-and-rejection method of Butcher and Messel (Nucl. Phys. 20 (1960) 15) as
/// used in EGS: epsilon = E'/E is drawn from 1/epsilon or from epsilon, weighted by alpha1 and
/// alpha2, and accepted with the remaining factor 1 - epsilon sin^2(theta) / (1 + epsilon^2).
float sampleComptonCosine(float k)
{
    const float onePlus2k = 1.0f + 2.0f * k;
    const float eps0 = 1.0f / onePlus2k;
    const float alpha1 = std::log(onePlus2k);
    const float alpha2 = 2.0f * k * (k + 1.0f) / (onePlus2k * onePlus2k);
    for (;;) {
        float eps;
        if (alpha1 / (alpha1 + alpha2) > uniform()) {
            eps = std::pow(eps0, uniform());
        } else {
            eps = std::sqrt((1.0f - eps0 * eps0) * uniform() + eps0 * eps0);
        }
        const float t = (1.0f - eps) / (k * eps);
        const float cosTheta = 1.0f - t;
        const float acceptance =
            1.0f - (1.0f - eps) * (eps * onePlus2k - 1.0f) / (k * k * eps * (1.0f + eps * eps));
        if (acceptance >= uniform()) return cosTheta;
    }
}

float transportPhoton(const Medium& medium, float energy, float thickness, float deadLayer,
                      const Direction& direction, const ElectronSettings& settings,
                      const PhotoelectricTable& table, float startHeight, CascadeState& state)
{
    Direction dir = direction;
    float height = startHeight;
    const float entryEnergy = energy;
    float e = energy;
    for (;;) {
        const PhotonCoefficients mu = photonCrossSections(e, medium, table);
        const float total = mu.photoelectric + mu.compton;
        const bool absorbed = uniform() <= mu.photoelectric / total;
        height += -std::log(uniform()) * 1.0e4f / total * dir.w;
        if (height < 0.0f || height > thickness) return entryEnergy - e;

        if (absorbed) {
            (void)uniform();  // drawn and not used; kept so the stream stays as it always was
            // The photoelectron takes the whole photon energy (no binding energy subtracted).
            ElectronSettings electron = settings;
            electron.parallelBeam = 0;
            electron.tracking = 0;
            const ElectronOutcome outcome =
                transportElectron(medium, e, thickness, height, deadLayer, dir, electron, state);
            return (entryEnergy - e) + outcome.deposit;
        }

        const float cosTheta = sampleComptonCosine(e / electronRestEnergy);
        const float psi = twoPi * uniform();
        const float scattered = e / (1.0f + (1.0f - cosTheta) * e / electronRestEnergy);
        rotateDirection(dir.w, cosTheta, psi, dir.sinPhi, dir.cosPhi);
        // The Compton electron deposits its energy on the spot, in the dead layer as well.
        if (scattered < photonCutoff) return entryEnergy - scattered;
        e = scattered;
    }
}
