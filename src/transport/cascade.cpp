// cascade.cpp: the de-excitation cascade after one alpha decay and the particles it sends into
// the detector.
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/float_math.h"
#include "transport/coincidence.h"

namespace {

// A source thinner than this counts as having no layer in hasSourceLayer and in emitParticle's
// start height, unless the convex-source or experimental-depth switch is on.
constexpr float leastLayer = 1.0e-4f;  // um; a thinner source is no layer
constexpr float leastLoss = 0.001f;    // keV; least energy loss or deposit that counts
constexpr float leastEscape = 0.01f;   // keV; least energy that counts as having left
// The slot index is the truncated 19 w clamped to 0..19. For example, w = 0.5 gives 9.5, so slot
// 9, and only w = 1 reaches slot 19.
constexpr float slotFactor = 19.0f;    // angular slots: trunc(19 w) + 1, 1 to 20

// Line types other than 'g' and 'e' become nothing: they still take the detector test but deposit
// and count nothing.
enum class Kind { gamma, electron, xRay, nothing };

/// Everything one decay's emissions share.
struct Decay {
    // Holds references only, so a Decay must not outlive the emitCoincidentRadiation call that
    // builds it. `deposit` is the caller's running sum.
    const NuclideLibrary& library;
    int alphaLine;
    float& deposit;
    const Emitter& emitter;
    const CoincidenceSetup& setup;
    int tracking;
    const PhotoelectricTable& photo;
    DecayStream& stream;
    Tally& tally;
    // Several particles of one cascade may hit the detector, but the alpha line's coincidentDecays
    // grows by one at most per decay.
    bool counted = false;  // this decay is already in coincidentDecays
};

void countSlot(std::array<int, 20>& slots, float w)
{
    // The clamp keeps the index inside the array for any w, including rounding just above 1 or a
    // non-positive value.
    const int slot = std::clamp(static_cast<int>(slotFactor * w), 0, 19);
    ++slots[static_cast<std::size_t>(slot)];
}

void countCoincidence(Decay& decay)
{
    if (decay.counted) return;
    ++decay.tally.lines[static_cast<std::size_t>(decay.alphaLine)].coincidentDecays;
    decay.counted = true;
}

bool hasSourceLayer(const CoincidenceSetup& setup)
{
    // A convex or experimental-depth source has a layer even when its thickness is 0.
    return setup.convexSource == 'y' || setup.sourceThickness > leastLayer || setup.expDepth == 'y';
}

/// The emitter's straight line along `dir` meets the detector disc.
bool reachesDetector(const Decay& decay, const Direction& dir)
{
    const CoincidenceSetup& setup = decay.setup;
    // A direction parallel to the source plane never meets the detector plane, and would otherwise
    // divide by zero.
    if (dir.w == 0.0f) return false;
    const float s = std::sqrt(1.0f - dir.w * dir.w);
    const float u = s * dir.cosPhi;
    const float v = s * dir.sinPhi;
    float height = setup.sdd;
    // The height is in mm, so the emitter depth (um) is divided by 1000 and added to sdd.
    if (setup.sourceThickness > 0.0f || setup.expDepth == 'y' || setup.convexSource == 'y')
        height = setup.sdd + decay.emitter.depth / 1000.0f;
    // Each coordinate moves by the projection times height / w. For example, w = 0.5, s = 0.866,
    // cosPhi = 1 and height 10 mm give hx = x + 17.3 mm.
    const float hx = decay.emitter.x + u * height / dir.w;
    const float hy = decay.emitter.y + v * height / dir.w;
    // A point exactly on the rim counts as a hit.
    return hx * hx + hy * hy <= setup.detRadiusSquared;
}

/// Emits one particle of `line` from the decay's emitter. `relaxation` is true for the particle
/// that fills the vacancy a conversion electron left.
void emitParticle(Decay& decay, std::size_t lineIndex, bool relaxation)
{
    const CoincidenceSetup& setup = decay.setup;
    const LibraryLine& line = decay.library.lines[lineIndex];
    LineTally& lineCounts = decay.tally.lines[lineIndex];
    LineTally& alphaCounts = decay.tally.lines[static_cast<std::size_t>(decay.alphaLine)];
    RandomStream& rng = decay.stream.rng;

    Direction dir;
    // The azimuth is drawn before the polar cosine, and w uniform in [-1, 1] makes the direction
    // isotropic. Swapping the two draws changes every later number of the stream.
    const fmath::SinCos phi = fmath::sinCosTurn(uniform(rng));
    dir.w = 2.0f * uniform(rng) - 1.0f;
    dir.sinPhi = phi.sin;
    dir.cosPhi = phi.cos;

    float startHeight = 0.0f;
    // The distance from the emitter to the top of the source layer (um). A convex source uses its
    // local thickness instead.
    if (setup.sourceThickness > leastLayer || setup.expDepth == 'y')
        startHeight = setup.sourceThickness - decay.emitter.depth;
    if (setup.convexSource == 'y')
        startHeight = decay.emitter.convexThickness - decay.emitter.depth;

    Kind kind = Kind::nothing;
    float energy = line.lineEnergy;
    if (line.lineType == 'g') {
        kind = Kind::gamma;
    } else if (line.lineType == 'e') {
        kind = Kind::electron;
        if (relaxation) {
            // This uniform is drawn only for the vacancy-filling particle: the fluorescence yield
            // picks an X-ray, otherwise an Auger electron of the line's Auger energy.
            if (uniform(rng) < line.fluorYield) {
                kind = Kind::xRay;
                energy = line.xRayEnergy;
            } else {
                energy = line.augerEnergy;  // an Auger electron
            }
        }
    }

    // Only electrons are slowed down before the detector. An upward electron leaves through the
    // top of the source. A downward one goes into the backing plate and, if it returns upward,
    // re-enters the source from below, and the loop repeats.
    if (kind == Kind::electron) {
        ElectronSettings through;
        through.tracking = decay.tracking;
        through.screeningModel = setup.screeningModel;
        through.deadLayerLinear = setup.deadLayerLinear;
        const bool sourceLayer = hasSourceLayer(setup);
        const float layer =
            setup.convexSource == 'y' ? decay.emitter.convexThickness : setup.sourceThickness;
        // An electron back from the backing plate enters the source layer at its bottom face.
        float entryHeight = startHeight;
        for (;;) {
            if (sourceLayer) {
                // Inside the source the electron starts at its own point, so the parallel-beam
                // entry is never used there.
                through.parallelBeam = 0;
                const ElectronOutcome out = transportElectron(
                    setup.source, energy, layer, entryHeight, 0.0f, dir, through, decay.stream);
                // Less than leastLoss left means the electron counts as stopped, and nothing of it
                // reaches the detector.
                if (energy - out.lost < leastLoss) return;  // stopped in the source
                energy -= out.lost;
                // Still moving upward after the layer means it left through the top face;
                // otherwise it left through the bottom, towards the plate.
                if (dir.w > 0.0f) {
                    countSlot(decay.tally.angleSlotsSource, dir.w);
                    break;
                }
            } else if (dir.w > 0.0f) {
                break;
            }

            // Towards the backing plate.
            if (setup.backingPlate != 'y') return;
            through.parallelBeam = setup.parallelBeam;
            // The direction is flipped so that positive w points into the plate for the transport,
            // then flipped back so that positive again means towards the detector.
            dir.w = -dir.w;
            const ElectronOutcome out =
                transportElectron(setup.backing, energy, setup.backingThickness, 0.0f, 0.0f, dir,
                                  through, decay.stream);
            dir.w = -dir.w;
            // Only an electron that comes back out upward with at least leastLoss goes on.
            if (!(dir.w > 0.0f && energy - out.lost >= leastLoss)) return;
            countSlot(decay.tally.angleSlotsBacking, dir.w);
            energy -= out.lost;
            if (!sourceLayer) break;
            entryHeight = 0.0f;
        }
    }

    // Photons cross the source and plate without interaction; every kind still needs its straight
    // line to meet the detector disc.
    if (!reachesDetector(decay, dir)) return;

    const Medium& detector = setup.detector;
    ElectronSettings inDetector;
    inDetector.parallelBeam = setup.parallelBeam;
    inDetector.tracking = decay.tracking;
    inDetector.screeningModel = setup.screeningModel;
    inDetector.deadLayerLinear = setup.deadLayerLinear;
    switch (kind) {
    case Kind::gamma:
    case Kind::xRay: {
        const float d = transportPhoton(detector, energy, setup.detectorThickness, setup.deadLayer,
                                        dir, inDetector, decay.photo, 0.0f, decay.stream);
        // The whole deposit is added, but the hit counters need more than leastLoss.
        decay.deposit += d;
        if (d > leastLoss) {
            if (kind == Kind::gamma) {
                ++lineCounts.photonHits;
                ++alphaCounts.photonHits;
            } else {
                ++lineCounts.xRayHits;
                ++alphaCounts.xRayHits;
            }
            countCoincidence(decay);
        }
        break;
    }
    case Kind::electron: {
        const ElectronOutcome out =
            transportElectron(detector, energy, setup.detectorThickness, 0.0f, setup.deadLayer, dir,
                              inDetector, decay.stream);
        decay.deposit += out.deposit;
        // More than leastEscape left after the detector means the electron left it again.
        if (energy - out.lost > leastEscape) ++lineCounts.escapedElectrons;
        if (out.lost > leastLoss) {
            ++lineCounts.electronHits;
            ++alphaCounts.electronHits;
            countCoincidence(decay);
        }
        break;
    }
    case Kind::nothing:
        break;
    }
}

}  // namespace

CoincidenceSetup makeCoincidenceSetup(const RunParameters& params, const DeckMaterials& materials,
                                      const DetectorParameters& detector, const Switches& switches)
{
    CoincidenceSetup setup;
    // Only the first element of each material is used. An empty element list keeps z and a at 0.
    if (!materials.source.elements.empty()) {
        setup.source.z = materials.source.elements.front().z;
        setup.source.a = materials.source.elements.front().a;
    }
    setup.source.density = materials.source.density;
    setup.sourceThickness = materials.source.thickness;
    setup.expDepth = switches.expDepth;
    setup.convexSource = switches.convexSource;
    setup.backingPlate = switches.backingPlate;
    if (!materials.backing.elements.empty()) {
        setup.backing.z = materials.backing.elements.front().z;
        setup.backing.a = materials.backing.elements.front().a;
    }
    setup.backing.density = materials.backing.density;
    setup.backingThickness = materials.backing.thickness;
    setup.detector.z = detector.detZ;
    setup.detector.a = detector.detA;
    // Index 8 holds the detector density and index 11 its dead layer, the same entries
    // backingPlate reads for density and thickness.
    setup.detector.density = detector.detectorElementParameters[8];
    setup.detectorThickness = detector.detThick;
    setup.deadLayer = detector.detectorElementParameters[11];
    setup.sdd = params.sdd;
    setup.detRadiusSquared = detector.detRadius * detector.detRadius;
    setup.parallelBeam = params.parallelBeam;
    setup.screeningModel = params.screeningModel;
    setup.deadLayerLinear = params.deadLayerLinear;
    return setup;
}

void emitCoincidentRadiation(const NuclideLibrary& library, int alphaLine, float& deposit,
                             const Emitter& emitter, const CoincidenceSetup& setup, int tracking,
                             const PhotoelectricTable& photo, DecayStream& stream, Tally& tally)
{
    // Aggregate initialisation follows the field order of Decay; counted starts false for each
    // cascade.
    Decay decay{library, alphaLine, deposit, emitter, setup, tracking, photo, stream, tally};
    const std::vector<LibraryLine>& lines = library.lines;
    // The cascade starts at the level the alpha line leaves the nucleus in.
    int level = lines[static_cast<std::size_t>(alphaLine)].finalState;
    for (;;) {
        bool outgoing = false;
        // A level that no library line starts from is the end of the cascade.
        for (const LibraryLine& line : lines) outgoing = outgoing || line.initialState == level;
        if (!outgoing) return;

        const float u = uniform(stream.rng);
        float sum = 0.0f;
        std::size_t chosen = lines.size();
        // Yields of this level's lines are summed in library order until they reach u. For
        // example, yields 0.6 and 0.4 with u = 0.7 choose the second line.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].initialState != level) continue;
            sum += lines[i].lineYield;
            if (u <= sum) {
                chosen = i;
                break;
            }
        }
        // The yields of the level fell short of u (rounding): draw again.
        if (chosen == lines.size()) continue;

        // The level moves on before the emission, so the next pass starts from the chosen line's
        // final state.
        level = lines[chosen].finalState;
        emitParticle(decay, chosen, false);
        // A conversion electron leaves a vacancy, filled by an X-ray or an Auger electron.
        if (lines[chosen].lineType == 'e') emitParticle(decay, chosen, true);
    }
}
