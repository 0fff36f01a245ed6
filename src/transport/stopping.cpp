// stopping.cpp: stopping powers and the energy an alpha particle loses over a straight step.
//
// Stopping model: J. F. Ziegler, J. P. Biersack, U. Littmark, The Stopping and Range of Ions in
// Solids (Pergamon, 1985): proton electronic stopping from eight fitted coefficients, scaled to
// helium by its effective charge, plus the universal nuclear stopping. Every quantity is a 32-bit
// float and every intermediate value is rounded to float, so the order of the operations below
// is part of the result.
#include "transport/stopping.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "common/data_files.h"
#include "common/fields.h"
#include "common/random.h"
#include "common/records.h"
#include "common/stop.h"
#include "transport/transport.h"

namespace {

constexpr int codeHeavyCompound = -3;    // fitted compound, treated as Z2 = 108
constexpr int codeHeavierCompound = -4;  // fitted compound, treated as Z2 = 340

/// Target atomic number the formula uses for code `z`.
int formulaZ(int z)
{
    if (z == codeHeavyCompound) return 108;
    if (z == codeHeavierCompound) return 340;
    return z;
}

void reportLowEnergy(float energy, const LineSink& console)
{
    FormattedLine line;
    addText(line, "ERROR (IERR 100) Energy too small: function atten()!");
    addF(line, energy, 6, 3);
    writeLine(console, line);
}

/// Total stopping S of a helium ion of `energy` keV (eV per 10^15 atoms/cm2): electronic
/// stopping of a proton of the same velocity times the helium effective charge squared, plus
/// the nuclear stopping.
inline float universalStopping(const StoppingTerms& t, const std::array<float, 12>& p, float energy)
{
    const float e = energy * 0.25f;  // keV per nucleon
    const float epsilon = t.epsilonFactor * energy / t.epsilonDivisor;
    float sn;
    if (epsilon > 30.0f) {
        sn = 0.5f * std::log(epsilon) / epsilon;
    } else {
        sn = 0.5f * std::log(1.0f + 1.1383f * epsilon) /
             (epsilon + 0.01321f * std::pow(epsilon, 0.21226f) + 0.19593f * std::sqrt(epsilon));
    }
    const float nuclear = t.nuclearFactor * sn / t.nuclearDivisor;

    const float sLow = p[0] * std::pow(e, p[1]) + p[2] * std::pow(e, p[3]);
    const float sHigh = (p[4] / std::pow(e, p[5])) * std::log(p[6] / e + p[7] * e);
    const float sProton = 1.0f / (1.0f / sLow + 1.0f / sHigh);

    // Helium effective charge (Ziegler, Biersack and Littmark); B and P are used unclamped.
    const float gamma2 = heliumChargeSquared(std::log(e), t.chargeFactor);
    return 4.0f * sProton * gamma2 + nuclear;
}

/// Number of whole steps of `step` in `path`, truncated toward zero (none for a path that is
/// not positive or not a number).
std::int64_t wholeSteps(float path, float step)
{
    const float ratio = path / step;
    if (!(ratio >= 1.0f)) return 0;
    if (ratio >= 1.0e18f) return 1000000000000000000LL;
    return static_cast<std::int64_t>(ratio);
}

std::span<Element> activeElements(Material& material)
{
    const std::size_t count = std::min(
        material.elements.size(), static_cast<std::size_t>(std::max(material.elementCount, 0)));
    return std::span<Element>(material.elements.data(), count);
}

/// readStoppingFile, stopping the run when a code that needs coefficients got none.
void readCoefficients(const std::filesystem::path& file, int z, int a, std::span<float> parameters,
                      const std::string& materialName, const LineSink& console)
{
    const bool found = readStoppingFile(file, z, a, parameters, console);
    if (!found && needsStoppingCoefficients(z)) {
        stopRun("ERROR: no stopping coefficients for Z = " + std::to_string(z) + " (" +
                materialName + ") in stopping.dat");
    }
}

void readMaterial(const std::filesystem::path& file, Material& material, const std::string& name,
                  const LineSink& console)
{
    for (Element& element : activeElements(material)) {
        readCoefficients(file, element.z, element.a, element.parameters, name, console);
        element.parameters[8] = material.density;
    }
}

/// Numbers of atoms (any scale) to mass fractions.
void toMassFractions(Material& material)
{
    auto elements = activeElements(material);
    if (elements.empty()) return;
    float sum = 0.0f;
    for (const Element& element : elements)
        sum = sum + static_cast<float>(element.a) * element.fraction;
    for (Element& element : elements)
        element.fraction = static_cast<float>(element.a) * element.fraction / sum;
}

void computeZeff(Material& material)
{
    auto elements = activeElements(material);
    if (elements.empty()) return;
    float zeff = 0.0f;
    for (const Element& element : elements)
        zeff = zeff + static_cast<float>(element.z) * element.fraction;
    material.zeff = zeff;
}

}  // namespace

bool needsStoppingCoefficients(int z) { return (z >= 1 && z <= 999) || (z >= -4 && z <= -1); }

StoppingTerms stoppingTerms(int z, int a)
{
    StoppingTerms t;
    t.ready = true;
    t.z = z;
    t.a = a;
    const int z2 = formulaZ(z);
    if (z2 >= 1 && z2 <= 999) {
        t.form = 1;
    } else if (z == -1 || z == -2) {
        t.form = 2;
        return t;
    } else {
        t.form = 0;
        return t;
    }
    t.z2 = static_cast<float>(z2);
    t.massNumber = static_cast<float>(a);
    // Screening sum of target and helium: Z2^0.23 + 2^0.23.
    const float q = std::pow(t.z2, 0.23f) + 1.172835f;
    t.epsilonFactor = 32.53f * t.massNumber;
    t.epsilonDivisor = 2.0f * t.z2 * (t.massNumber + 4.0f) * q;
    t.nuclearFactor = 67.696f * t.z2;
    t.nuclearDivisor = (t.massNumber + 4.0f) * q;
    t.chargeFactor = 0.007f + 0.00005f * t.z2;
    return t;
}

void cacheStoppingTerms(Material& material)
{
    for (Element& element : material.elements)
        element.stoppingTerms = stoppingTerms(element.z, element.a);
}

bool readStoppingFile(const std::filesystem::path& file, int code, int /*massNumber*/,
                      std::span<float> parameters, const LineSink& console)
{
    if (parameters.size() != 12) stopRun(errorText(102, "Error in array 'parameters' size"));
    std::ifstream in(file);
    if (!in) {
        printFree(console, "ERROR (IERR 140): Error in opening file stopping.dat");
        return false;
    }
    RecordReader reader;
    reader.in = &in;
    for (;;) {
        int blockCode = std::numeric_limits<int>::min();  // an empty record matches no code
        const Field codeField[] = {integerField(blockCode, "code")};
        const ReadResult codeRead = readRecord(reader, codeField);
        if (codeRead.status == ReadStatus::endOfFile) return false;
        // A code record that does not read as an integer (say "14.0") still heads a block of
        // nine value records, passed over like any other block; reading them as codes could
        // match a coefficient and hand back the wrong element's values.
        const bool match = codeRead.status == ReadStatus::ok && blockCode == code;
        for (std::size_t i = 0; i < 9; ++i) {
            float discarded = 0.0f;
            const Field valueField[] = {
                realField(match ? parameters[i] : discarded, "coefficient")};
            const ReadResult valueRead = readRecord(reader, valueField);
            // A block cut short by the end of the file keeps the values read so far, silently.
            if (valueRead.status == ReadStatus::endOfFile) return false;
            if (valueRead.status != ReadStatus::ok) {
                printFree(console, "ERROR (IERR 141): Error in reading file stopping.dat");
                return false;
            }
        }
        if (match) return true;
    }
}

bool readStopping(int code, int massNumber, std::span<float> parameters, const LineSink& console)
{
    return readStoppingFile("stopping.dat", code, massNumber, parameters, console);
}

void prepareMaterials(DeckMaterials& materials, DetectorParameters& detector,
                      const LineSink& console)
{
    prepareMaterials(materials, detector, locateDataFile("stopping.dat", console), console);
}

void prepareMaterials(DeckMaterials& materials, DetectorParameters& detector,
                      const std::filesystem::path& stoppingFile, const LineSink& console)
{
    readMaterial(stoppingFile, materials.particle, "particle material", console);
    readMaterial(stoppingFile, materials.source, "source material", console);
    // The detector keeps the density of stopping.dat: it is a pure element.
    readCoefficients(stoppingFile, detector.detZ, detector.detA, detector.detectorElementParameters,
                     "detector", console);
    detector.detectorElementParameters[9] = 1.0f;
    readMaterial(stoppingFile, materials.backing, "backing plate", console);
    for (std::size_t i = 0; i < materials.layers.size(); ++i) {
        readMaterial(stoppingFile, materials.layers[i], "absorbing layer " + std::to_string(i + 1),
                     console);
    }

    for (Material& layer : materials.layers) toMassFractions(layer);
    toMassFractions(materials.source);
    toMassFractions(materials.particle);
    toMassFractions(materials.backing);
    for (Element& element : activeElements(materials.backing)) {
        element.parameters[11] = materials.backing.thickness;
        element.parameters[9] = 1.0f;
    }

    for (Material& layer : materials.layers) computeZeff(layer);
    computeZeff(materials.particle);
    computeZeff(materials.source);
    computeZeff(materials.backing);

    for (Material& layer : materials.layers) cacheStoppingTerms(layer);
    cacheStoppingTerms(materials.particle);
    cacheStoppingTerms(materials.source);
    cacheStoppingTerms(materials.backing);
}

float atten(int z, int a, const std::array<float, 12>& parameters, float step, float energy,
            const LineSink& console)
{
    if (energy < 1.0f) {
        reportLowEnergy(energy, console);
        return 0.0f;
    }
    const auto& p = parameters;
    const StoppingTerms terms = stoppingTerms(z, a);
    if (terms.form == 1) {
        const float stopping = universalStopping(terms, p, energy);
        // 0.6022 S / A is in keV cm2/ug; with the density in g/cm3 and the step in um, keV.
        return p[9] * 1000.0f * p[8] * (0.6022f * stopping / terms.massNumber) * 0.1f * step;
    }
    if (terms.form == 2) return p[9] * 1000.0f * step / (0.001f * p[0] * energy + p[1]);
    return 0.0f;
}

float compoundAtten(const Material& material, float step, float energy, const LineSink& console)
{
    if (energy < 1.0f) {
        reportLowEnergy(energy, console);
        return 0.0f;
    }
    const std::size_t count = std::min(
        material.elements.size(), static_cast<std::size_t>(std::max(material.elementCount, 0)));
    float loss = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const Element& element = material.elements[i];
        const StoppingTerms& cached = element.stoppingTerms;
        const bool current = cached.ready && cached.z == element.z && cached.a == element.a;
        const StoppingTerms terms = current ? cached : stoppingTerms(element.z, element.a);
        const auto& p = element.parameters;
        float elementLoss = 0.0f;
        if (terms.form == 1) {
            const float stopping = universalStopping(terms, p, energy);
            elementLoss = 1000.0f * p[8] * (0.6022f * stopping / terms.massNumber) * 0.1f * step;
        } else if (terms.form == 2) {
            elementLoss = 1000.0f * step / (0.001f * p[0] * energy + p[1]);
        }
        loss = loss + element.fraction * elementLoss;
    }
    return loss;
}

float stragglingFwhm(float energyMeV, int z, int a, float density, float thickness)
{
    const float g = 1.0f + 2.0f * energyMeV / 3727.409f;
    const float beta2 = 1.0f - 1.0f / g;
    const float wMax = 1021.99817f * g * beta2;  // keV, largest energy given to one electron
    const float xi = 613.6f * static_cast<float>(z) * density * (thickness * 0.0001f) /
                     (static_cast<float>(a) * beta2);
    const float radicand = xi * wMax * (1.0f - beta2 / 2.0f);
    // A material code (negative z) would give a negative width squared: no straggling then,
    // rather than a NaN that would spoil the spectrum.
    if (!(radicand > 0.0f)) return 0.0f;
    return 2.355f * std::sqrt(radicand);
}

float stragglingDeviate(float fwhm, std::array<float, 3>& scratch, RandomStream& rng)
{
    fillUniform(rng, scratch);
    const float normal = std::sqrt(-2.0f * std::log(scratch[2])) * std::cos(twoPi * scratch[1]);
    return normal * fwhm / 2.355f;
}

bool crossMaterial(const Material& material, float path, float step, float e0, float& deltaE)
{
    return crossMaterial(material, wholeSteps(path, step), path, step, e0, deltaE);
}

bool crossMaterial(const Material& material, std::int64_t steps, float path, float step, float e0,
                   float& deltaE)
{
    for (std::int64_t j = 0; j < steps; ++j) {
        if (e0 - deltaE <= cutoffEnergy) return false;
        deltaE = deltaE + compoundAtten(material, step, e0 - deltaE);
    }
    const float rest = path - static_cast<float>(steps) * step;
    if (e0 - deltaE > cutoffEnergy && rest > 0.0f)
        deltaE = deltaE + compoundAtten(material, rest, e0 - deltaE);
    return true;
}

bool crossElement(int z, int a, const std::array<float, 12>& parameters, float path, float step,
                  float e0, float& deltaE)
{
    return crossElement(z, a, parameters, wholeSteps(path, step), path, step, e0, deltaE);
}

bool crossElement(int z, int a, const std::array<float, 12>& parameters, std::int64_t steps,
                  float path, float step, float e0, float& deltaE)
{
    for (std::int64_t j = 0; j < steps; ++j) {
        if (e0 - deltaE <= cutoffEnergy) return false;
        deltaE = deltaE + atten(z, a, parameters, step, e0 - deltaE);
    }
    const float rest = path - static_cast<float>(steps) * step;
    if (e0 - deltaE > cutoffEnergy && rest > 0.0f)
        deltaE = deltaE + atten(z, a, parameters, rest, e0 - deltaE);
    return true;
}
