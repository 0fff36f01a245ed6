// deck.cpp: the input deck: the estimate block (E1-E5) and the main deck (M1-M45).
#include "input/deck.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "common/data_files.h"
#include "common/fields.h"
#include "common/run_state.h"
#include "common/stop.h"
#include "input/record_reading.h"

namespace {

std::string elementRecordName(std::string_view record, std::string_view owner, int index)
{
    return std::string(record) + " (" + std::string(owner) + " element " + std::to_string(index) +
           ")";
}

/// A number for a message: infinity is no number a user typed, so it is named instead.
std::string valueText(float value)
{
    return std::isfinite(value) ? freeNumber(value) : std::string("beyond the float range");
}

/// The fractions of a material become mass fractions a_i f_i / sum(a_j f_j) when the materials
/// are prepared; a sum of 0 (every fraction 0, a single element of A = 0) or beyond the float
/// range (a fraction of 3e38) gives mass fractions that are not numbers, and so an empty
/// spectrum. A material without elements is never converted.
void checkMassFractions(const Material& material, const std::string& records)
{
    if (material.elements.empty()) return;
    float sum = 0.0f;
    for (const Element& element : material.elements)
        sum = sum + static_cast<float>(element.a) * element.fraction;
    if (sum > 0.0f && std::isfinite(sum)) return;
    stopRun("ERROR: input deck " + records +
            ": the mass fractions cannot be formed, the sum of A times fraction is " +
            valueText(sum));
}

/// The stopping formula of an element (Z from 1 to 999) or of a fitted compound (codes -3 and -4)
/// divides by the mass number: A below 1 gives an energy loss that is not a number, even for an
/// element whose mass fraction is 0.
void checkMassNumbers(const Material& material, std::string_view record, std::string_view owner)
{
    for (std::size_t k = 0; k < material.elements.size(); ++k) {
        const Element& element = material.elements[k];
        const bool usesMassNumber =
            (element.z >= 1 && element.z <= 999) || element.z == -3 || element.z == -4;
        if (!usesMassNumber || element.a >= 1) continue;
        stopRun("ERROR: input deck record " +
                elementRecordName(record, owner, static_cast<int>(k) + 1) +
                ": A = " + std::to_string(element.a) + " for Z = " + std::to_string(element.z) +
                "; the stopping power needs a mass number of at least 1");
    }
}

/// A material with elements loses energy in proportion to its density.
void checkDensity(const Material& material, const std::string& record)
{
    if (material.elements.empty() || (material.density > 0.0f && std::isfinite(material.density)))
        return;
    stopRun("ERROR: input deck " + record +
            ": the density must be positive for a material with elements, not " +
            valueText(material.density) + " g/cm3");
}

/// Reads `material.elementCount` element records. A negative count means no elements. The list
/// grows record by record, so a mistyped huge count costs memory only for the records that are
/// really there.
void readElements(RecordReader& deck, Material& material, std::string_view record,
                  std::string_view owner)
{
    if (material.elementCount < 0) material.elementCount = 0;
    material.elements.clear();
    for (int k = 1; k <= material.elementCount; ++k) {
        try {
            material.elements.emplace_back();
        } catch (const std::bad_alloc&) {
            stopRun("Allocation failed (" + std::string(owner) + " elements)!");
        }
        Element& element = material.elements.back();
        readDeckRecord(deck, elementRecordName(record, owner, k),
                       {integerField(element.z, "z"), integerField(element.a, "a"),
                        realField(element.fraction, "fraction")});
    }
}

void readLayers(RecordReader& deck, RunParameters& p, std::vector<Material>& layers)
{
    layers.clear();
    if (p.layerCount <= 0) {
        p.layerCount = 0;  // no layers, and none of the layer checks
        return;
    }
    float summedThickness = 0.0f;  // um, thicknesses as read, negative ones included
    for (int k = 1; k <= p.layerCount; ++k) {
        try {
            layers.emplace_back();
        } catch (const std::bad_alloc&) {
            stopRun("Allocation failed (layers)!");
        }
        Material& layer = layers.back();
        const std::string name = "layer " + std::to_string(k);
        readDeckRecord(deck, "M21 (" + name + " element count)",
                       {integerField(layer.elementCount, "elementCount")});
        readDeckRecord(deck, "M21 (" + name + " material)",
                       {realField(layer.density, "density"),
                        realField(layer.thickness, "thickness"),
                        realField(layer.thicknessFluctuation, "thicknessFluctuation")});
        readElements(deck, layer, "M21", name);
        for (Element& element : layer.elements) {
            element.parameters[10] = layer.thicknessFluctuation;
            element.parameters[11] = layer.thickness;
        }
        summedThickness += layer.thickness;
    }
    for (const Material& layer : layers)
        if (layer.density <= 0.0f) stopRun(errorText(115, "Densities MUST be positive!"));
    int negative = 0;
    for (Material& layer : layers) {
        if (layer.thickness < 0.0f) {
            ++negative;
            layer.thickness = 0.0f;
        }
    }
    if (negative > 0)
        readerLine(deck, freeLine(negative, " negative thicknesses, set to zero (IWARN 103)!"));
    if (0.001f * summedThickness > p.sdd) stopRun(errorText(116, "Summed layer thickness > SDD!"));
    for (std::size_t k = 0; k < layers.size(); ++k) {
        checkMassNumbers(layers[k], "M21", "layer " + std::to_string(k + 1));
        checkMassFractions(layers[k], "records M21 (layer " + std::to_string(k + 1) + " elements)");
    }
}

/// The backing plate is followed by the electron transport (coincidences with the plate) and by
/// the alpha transport (alpha tracking); both need real elements and a density, or their walks
/// would never end (a step factor of 0 or infinity, a height that is not a number). `user` says
/// which transport asks.
void checkBackingTransportable(const Material& backing, const std::string& user)
{
    if (!(backing.density > 0.0f && std::isfinite(backing.density))) {
        stopRun("ERROR: input deck record M36 (backing density): " + freeNumber(backing.density) +
                " g/cm3 cannot be transported; " + user + " needs a positive density");
    }
    if (backing.elements.empty()) {
        stopRun("ERROR: input deck records M35-M37 (backing elements): " + user +
                " needs at least one element");
    }
    for (std::size_t k = 0; k < backing.elements.size(); ++k) {
        const Element& element = backing.elements[k];
        if (element.z >= 1 && element.z <= 99 && element.a >= 1) continue;
        stopRun("ERROR: input deck record " +
                elementRecordName("M37", "backing", static_cast<int>(k) + 1) +
                ": Z = " + std::to_string(element.z) + ", A = " + std::to_string(element.a) +
                " cannot be transported; " + user +
                " needs elements with Z from 1 to 99 and A of at least 1");
    }
    checkMassFractions(backing, "records M37 (backing elements)");
}

void createSummaryFile(RunState& run)
{
    const std::string name(trimRight(run.params.summaryFileName));
    errno = 0;
    run.summaryFile = std::fopen(pathIn(run.folders.write, name).c_str(), "w");
    if (run.summaryFile == nullptr) {
        const int reason = errno;
        stopRun("ERROR: cannot create summary file \"" + name + "\": " + std::strerror(reason));
    }
}

}  // namespace

void readDeckRecord(RecordReader& deck, std::string_view record,
                    std::initializer_list<Field> fields)
{
    readRecordOrStop(deck, "input deck", record, fields);
}

bool readYesNo(RecordReader& deck, char& answer, std::string_view record)
{
    readDeckRecord(deck, record, {answerField(answer, "answer")});
    return isYes(answer);
}

bool readEstimateBlock(RecordReader& deck, RunParameters& params, EstimateRequest& estimate)
{
    estimate = EstimateRequest{};
    if (!readYesNo(deck, params.answer, "E1")) return false;
    estimate.wanted = true;
    // An empty E2 must not inherit the yes of E1.
    params.answer = 'n';
    estimate.pointSource = readYesNo(deck, params.answer, "E2");
    if (estimate.pointSource) {
        readDeckRecord(
            deck, "E3",
            {realField(estimate.pointX, "pointX"), realField(estimate.pointY, "pointY")});
        readDeckRecord(
            deck, "E4",
            {realField(estimate.detRadius, "detRadius"), realField(estimate.sdd, "sdd")});
    } else {
        readDeckRecord(deck, "E3",
                       {realField(estimate.sourceRadius, "sourceRadius"),
                        realField(estimate.sourceOffset, "sourceOffset"),
                        realField(estimate.detRadius, "detRadius"),
                        realField(estimate.sdd, "sdd")});
        if (estimate.sourceOffset < 0.0f) estimate.sourceOffset = 0.0f;
    }
    readDeckRecord(deck, "E5", {realField(params.targetRelError, "targetRelError")});
    estimate.targetRelError = params.targetRelError;
    return true;
}

namespace {

/// M2 to M5: distance, library, nuclide and the dummy's alpha energy.
void readNuclideRecords(RecordReader& deck, RunParameters& p)
{
    readDeckRecord(deck, "M2", {realField(p.sdd, "sdd")});
    if (p.sdd < 0.0f) stopRun(errorText(111, "Source-Detector Distance must be non-negative!"));
    readDeckRecord(deck, "M3", {textField(p.libraryFileName, fileNameLength, "libraryFileName")});
    readDeckRecord(deck, "M4", {textField(p.nuclideName, nuclideNameLength, "nuclideName")});
    readDeckRecord(deck, "M5", {realField(p.alphaEnergy, "alphaEnergy (MeV)")});
    const float alphaEnergyMeV = p.alphaEnergy;
    p.alphaEnergy = p.alphaEnergy * 1000.0f;  // MeV -> keV
    if (p.alphaEnergy < 1.0f) stopRun(errorText(112, "Energy must be larger than 1 keV"));
    if (!std::isfinite(p.alphaEnergy)) {
        stopRun("ERROR: input deck record M5 (alphaEnergy (MeV)): " + freeNumber(alphaEnergyMeV) +
                " MeV is beyond the float range in keV");
    }
}

/// M6 to M11: the particle's shape, size and material.
void readParticleRecords(RecordReader& deck, RunParameters& p, Material& particle)
{
    readDeckRecord(deck, "M6", {answerField(p.particleShape, "particleShape")});
    if (p.particleShape != 'b' && p.particleShape != 'e')
        stopRun("Invalid mode (possible choices e and b)!");
    if (p.particleShape == 'b') {
        float diameter = 2.0f * p.particleRadius;  // kept by an empty value
        readDeckRecord(deck, "M7", {realField(diameter, "particle diameter")});
        p.particleRadius = diameter / 2.0f;
        p.semiAxisA = p.semiAxisB = p.semiAxisC = p.particleRadius;
        if (p.particleRadius <= 0.0f) {
            // How the deck says "no particle", not a correction: printed, not kept as a warning.
            printFree(deck.console, "Particle diameter assumed to be zero");
            p.particleRadius = 0.0f;
            p.semiAxisA = p.semiAxisB = p.semiAxisC = 0.0f;
        }
    } else {
        readDeckRecord(deck, "M7",
                       {realField(p.semiAxisA, "semiAxisA"), realField(p.semiAxisB, "semiAxisB"),
                        realField(p.semiAxisC, "semiAxisC")});
        p.particleRadius = std::min({p.semiAxisA, p.semiAxisB, p.semiAxisC, 1.0f});
    }
    readDeckRecord(deck, "M8", {answerField(p.sphericalShell, "sphericalShell")});
    if (p.sphericalShell == 'y' && p.particleShape == 'e') {
        readerLine(deck,
                   warningText(102, "Spherical shell used only with spherical particles, IGNORED"));
        p.sphericalShell = 'n';
    }

    readDeckRecord(deck, "M9", {integerField(particle.elementCount, "particle elementCount")});
    readDeckRecord(deck, "M10",
                   {realField(particle.density, "particle density"),
                    realField(particle.thickness, "particle thickness"),
                    realField(particle.thicknessFluctuation, "particle thicknessFluctuation")});
    readElements(deck, particle, "M11", "particle");
    checkMassNumbers(particle, "M11", "particle");
    checkDensity(particle, "record M10 (particle density)");
    checkMassFractions(particle, "records M11 (particle elements)");
}

/// M12 to M19: the channel width, the source layer's material and its depth profile.
void readSourceRecords(RecordReader& deck, RunParameters& p, Material& source)
{
    readDeckRecord(deck, "M12", {realField(p.binWidth, "binWidth")});
    if (p.binWidth <= 0.01f) stopRun(errorText(106, "Bin size must be larger than 0.01 keV!"));

    readDeckRecord(deck, "M13", {integerField(source.elementCount, "source elementCount")});
    readDeckRecord(deck, "M14",
                   {realField(source.density, "source density"),
                    realField(source.thickness, "source thickness"),
                    realField(source.thicknessFluctuation, "source thicknessFluctuation")});
    if (source.thicknessFluctuation < 0.0f) source.thicknessFluctuation = 0.0f;
    readElements(deck, source, "M15", "source");
    checkMassNumbers(source, "M15", "source");
    checkDensity(source, "record M14 (source density)");
    checkMassFractions(source, "records M15 (source elements)");

    readDeckRecord(deck, "M16", {answerField(p.convexSource, "convexSource")});
    if (source.thicknessFluctuation > 0.0f && (p.convexSource == 'N' || p.convexSource == 'n'))
        readerLine(deck,
                   freeLine("*** Use convex source if thickness fluctuations are needed ***"));
    readDeckRecord(deck, "M17",
                   {realField(p.convexCentralThickness, "convexCentralThickness"),
                    realField(p.convexSideThickness, "convexSideThickness")});
    if (p.convexCentralThickness < 0.0f || p.convexSideThickness < 0.0f)
        stopRun(errorText(109, "Convex source thickness must be nonnegative!"));

    readDeckRecord(deck, "M18", {answerField(p.expDepth, "expDepth")});
    if (source.thickness < 1e-5f) p.expDepth = 'n';
    readDeckRecord(
        deck, "M19",
        {realField(p.expFraction, "expFraction"), realField(p.expHalfDepth, "expHalfDepth")});
    if (p.expFraction < 0.0f || p.expFraction > 1.0f)
        stopRun(errorText(104, "expdist: fraction must be between 0 and 1"));
    if (p.expHalfDepth <= 0.0f) stopRun(errorText(110, "expdist: halfdepth must be positive!"));
}

/// M22 to M28: how the decays are spread over particles, their sizes and the decay count.
void readSpreadRecords(RunState& run, RecordReader& deck, RunParameters& p)
{
    readDeckRecord(deck, "M22", {answerField(p.distributeDecays, "distributeDecays")});
    readDeckRecord(deck, "M23", {realField(p.sourceRadius, "sourceRadius")});
    if (p.sourceRadius <= 0.0f) stopRun(errorText(117, "Radius must be positive!"));
    readDeckRecord(deck, "M24", {answerField(p.lognormalSizes, "lognormalSizes")});
    readDeckRecord(deck, "M25",
                   {realField(p.meanDiameter, "meanDiameter"), realField(p.gstd, "gstd")});
    float cutoffDiameter = 2.0f * p.cutoffRadius;  // kept by an empty value
    readDeckRecord(deck, "M26", {realField(cutoffDiameter, "cut-off diameter")});
    if (p.gstd < 1.0f) stopRun(errorText(118, "Too small STD"));
    if (p.meanDiameter <= 0.0f) stopRun(errorText(119, "Mean value must be positive"));
    if (cutoffDiameter <= 0.0f) stopRun(errorText(120, "Diameter cutoff must be positive"));
    p.cutoffRadius = cutoffDiameter / 2.0f;
    readDeckRecord(deck, "M27",
                   {realField(p.particleX, "particleX"), realField(p.particleY, "particleY")});
    readDeckRecord(deck, "M28", {integerField(p.totalDecays, "totalDecays")});
    run.totalDecaysAsRead = p.totalDecays;
}

/// M29 to M43: emission, straggling, the integration step, the coincident radiation, the backing
/// plate and the electron and alpha tracking options.
void readOptionRecords(RecordReader& deck, RunParameters& p, DeckMaterials& m)
{
    readDeckRecord(deck, "M29", {answerField(p.emissionToCone, "emissionToCone")});
    if (p.emissionToCone == 'y') readerLine(deck, "Alpha emission to cone: thin source assumed!");
    readDeckRecord(deck, "M30", {realField(p.straggling, "straggling")});
    if (p.straggling > 0.0f) {
        const bool sourceNonElement =
            !m.source.elements.empty() && m.source.elements.front().z <= 0;
        const bool particleNonElement =
            !m.particle.elements.empty() && m.particle.elements.front().z <= 0;
        if (sourceNonElement || particleNonElement) {
            readerLine(deck, warningText(104, "Negative Z. Straggling ignored!"));
            p.straggling = -1.0f;
        }
    }
    readDeckRecord(deck, "M31", {realField(p.integrationStep, "integrationStep")});
    if (p.integrationStep <= 0.01f)
        stopRun(errorText(121, "Integration step must be greater than 0.01 um!"));

    readDeckRecord(deck, "M32", {answerField(p.coincidences, "coincidences")});
    readDeckRecord(deck, "M33", {integerField(p.printEmissionTables, "printEmissionTables")});
    readDeckRecord(deck, "M34", {answerField(p.backingPlate, "backingPlate")});
    readDeckRecord(deck, "M35", {integerField(m.backing.elementCount, "backing elementCount")});
    readDeckRecord(deck, "M36",
                   {realField(m.backing.density, "backing density"),
                    realField(m.backing.thickness, "backing thickness")});
    readElements(deck, m.backing, "M37", "backing");
    if (p.backingPlate == 'y' && p.coincidences == 'y')
        checkBackingTransportable(m.backing, "the backing plate of the coincident electrons");
    readDeckRecord(deck, "M38",
                   {integerField(p.parallelBeam, "parallelBeam"),
                    integerField(p.fullTracking, "fullTracking")});
    readDeckRecord(deck, "M39", {integerField(p.deadLayerLinear, "deadLayerLinear")});
    readDeckRecord(deck, "M40", {integerField(p.printAngleSlots, "printAngleSlots")});
    readDeckRecord(deck, "M41", {integerField(p.screeningModel, "screeningModel")});
    readDeckRecord(deck, "M42", {integerField(p.alphaTracking, "alphaTracking")});
    if (p.alphaTracking == 1 && (p.convexSource == 'y' || m.source.thickness > 0.0f)) {
        p.alphaTracking = 0;
        readerLine(deck, "WARNING: Alpha tracking neglected (thick source)");
    }
    // The backing transport describes the plate by its first element; without one there is
    // nothing to scatter in.
    if (p.alphaTracking == 1 && m.backing.elements.empty())
        stopRun(
            "ERROR: alpha tracking (record M42) needs a backing material with at least one element "
            "(records M35-M37)");
    if (p.alphaTracking == 1) checkBackingTransportable(m.backing, "alpha tracking (record M42)");
    int ignored = 0;
    readDeckRecord(deck, "M43", {integerField(ignored, "unused value")});
}

}  // namespace

bool readMainDeck(RunState& run, DetectorFile& detectorFile, NamedFiles files)
{
    RecordReader& deck = run.deck;
    RunParameters& p = run.params;
    DeckMaterials& m = run.materials;
    // What the deck and the detector file say about their values goes with the run's lines.
    deck.console = run.console;
    detectorFile.reader.console = run.console;

    if (!readYesNo(deck, p.answer, "M1")) return false;
    readNuclideRecords(deck, p);
    readParticleRecords(deck, p, m.particle);
    readSourceRecords(deck, p, m.source);
    readDeckRecord(deck, "M20", {integerField(p.layerCount, "layerCount")});
    readLayers(deck, p, m.layers);
    readSpreadRecords(run, deck, p);
    readOptionRecords(deck, p, m);

    readDeckRecord(deck, "M44",
                   {textField(p.detectorFileName, fileNameLength, "detectorFileName")});
    if (files == NamedFiles::open) {
        readDetectorFile(p.detectorFileName, run.detector, detectorFile, run.folders.read);
    }
    readDeckRecord(deck, "M45", {textField(p.summaryFileName, fileNameLength, "summaryFileName")});
    if (files == NamedFiles::open && run.options.writeFiles) createSummaryFile(run);
    return true;
}
