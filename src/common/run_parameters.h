// run_parameters.h: what a run is: the deck's parameters, the materials, the detector and the
// options. These records are filled before the decays and only read while they run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr std::size_t fileNameLength = 200;    // file and detector names, blank-padded
constexpr std::size_t nuclideNameLength = 10;  // nuclide names, blank-padded
constexpr float twoPi = 6.2831855f;            // 2 pi in single precision, as every sampler uses it

/// The parts of the stopping formula that depend on the element alone (its code and mass
/// number), worked out once when the materials are prepared so that the energy loss per step
/// does not redo them. Valid only while `ready` is set and `z`, `a` match the element's.
struct StoppingTerms {
    bool ready = false;
    int z = 0;  // the code and mass number the terms were worked out for
    int a = 0;
    int form = 0;                 // 0: no loss; 1: universal (Z2 from 1 to 999); 2: empirical
    float z2 = 0.0f;              // target atomic number of the formula (108 for -3, 340 for -4)
    float massNumber = 0.0f;      // A as a real
    float epsilonFactor = 0.0f;   // 32.53 A
    float epsilonDivisor = 0.0f;  // 2 Z2 (A + 4) (Z2^0.23 + 2^0.23)
    float nuclearFactor = 0.0f;   // 67.696 Z2
    float nuclearDivisor = 0.0f;  // (A + 4) (Z2^0.23 + 2^0.23)
    float chargeFactor = 0.0f;    // 0.007 + 0.00005 Z2

    bool operator==(const StoppingTerms&) const = default;
};

/// One element of a material. `fraction` is the relative number of atoms as read and the mass
/// fraction once the materials are prepared.
struct Element {
    int z = 0;  // atomic number, or a material code (-1 to -4)
    int a = 0;  // mass number, used as the atomic mass in g/mol
    float fraction = 0.0f;
    // 1-8: proton stopping coefficients A1..A8; 9: density (g/cm3); 10: multiplier of atten;
    // 11: layer thickness fluctuation (um); 12: thickness (um). Index 0 holds entry 1.
    std::array<float, 12> parameters{};
    StoppingTerms stoppingTerms;  // cached by prepareMaterials for compoundAtten

    bool operator==(const Element&) const = default;
};

/// A material: the particle, the source layer, the backing plate or one absorbing layer.
struct Material {
    int elementCount = 0;
    float zeff = 0.0f;                  // effective atomic number (computed)
    float density = 0.0f;               // g/cm3
    float thickness = 0.0f;             // um
    float thicknessFluctuation = 0.0f;  // um, absolute
    std::vector<Element> elements;      // elementCount entries

    bool operator==(const Material&) const = default;
};

/// Every value of the input deck, in the order of the deck.
struct RunParameters {
    char answer = 'n';            // reply to the current yes/no question
    float targetRelError = 0.0f;  // % (solid-angle estimate)
    float sdd = 0.0f;             // mm, source-detector distance
    std::string libraryFileName = std::string(fileNameLength, ' ');
    std::string nuclideName = std::string(nuclideNameLength, ' ');
    float alphaEnergy = 0.0f;     // keV (read in MeV); later the highest alpha line
    char particleShape = ' ';     // 'b' sphere, 'e' ellipsoid
    float particleRadius = 0.0f;  // um
    float semiAxisA = 1.0f;       // um
    float semiAxisB = 1.0f;       // um
    float semiAxisC = 1.0f;       // um
    char sphericalShell = ' ';
    float binWidth = 0.0f;  // keV
    char convexSource = ' ';
    float convexCentralThickness = 0.0f;  // um
    float convexSideThickness = 0.0f;     // um
    char expDepth = ' ';
    float expFraction = 0.0f;
    float expHalfDepth = 0.0f;  // um
    int layerCount = 0;
    char distributeDecays = ' ';
    float sourceRadius = 0.0f;  // mm
    char lognormalSizes = ' ';
    float meanDiameter = 0.0f;  // um
    float gstd = 0.0f;
    float cutoffRadius = 0.0f;  // um (half the cut-off diameter read)
    float particleX = 0.0f;     // mm
    float particleY = 0.0f;     // mm
    int totalDecays = 1;
    char emissionToCone = ' ';
    float straggling = 0.0f;       // > 0 switches straggling on
    float integrationStep = 0.0f;  // um
    char coincidences = ' ';
    int printEmissionTables = 0;
    char backingPlate = ' ';
    int parallelBeam = 0;
    int fullTracking = 0;
    int deadLayerLinear = 0;
    int printAngleSlots = 0;
    int screeningModel = 0;
    int alphaTracking = 0;
    std::string detectorFileName = std::string(fileNameLength, ' ');
    std::string summaryFileName = std::string(fileNameLength, ' ');

    bool operator==(const RunParameters&) const = default;
};

/// The materials the deck describes.
struct DeckMaterials {
    Material particle;
    Material source;
    Material backing;
    std::vector<Material> layers;  // layerCount entries (none when layerCount <= 0)

    bool operator==(const DeckMaterials&) const = default;
};

/// The geometry and target of the optional solid-angle estimate (records E1 to E5).
struct EstimateRequest {
    bool wanted = false;
    bool pointSource = false;
    float pointX = 0.0f;          // mm
    float pointY = 0.0f;          // mm
    float sourceRadius = 0.0f;    // mm
    float sourceOffset = 0.0f;    // mm, never negative
    float detRadius = 0.0f;       // mm
    float sdd = 0.0f;             // mm
    float targetRelError = 0.0f;  // %

    bool operator==(const EstimateRequest&) const = default;
};

/// The detector description file, plus the detector element's stopping parameters.
struct DetectorParameters {
    std::string detectorName = std::string(fileNameLength, ' ');
    float detRadius = 0.0f;  // mm
    float detFwhm = 0.0f;    // keV
    float lambda1 = 0.0f;    // keV as read; 1/keV after finishDetectorFile
    float lambda2 = 0.0f;
    float lambda3 = 0.0f;
    float totalFraction = 0.0f;
    float slowFraction = 0.0f;
    float slowestFraction = 0.0f;
    float detDeadLayer = 0.0f;  // um
    int detZ = 0;
    int detA = 0;
    float detThick = 0.0f;                              // um, sensitive volume
    std::array<float, 12> detectorElementParameters{};  // entry 12 (index 11): dead layer

    bool operator==(const DetectorParameters&) const = default;
};

/// The eight one-character answers handed together to position, the decay loop and result.phd.
struct Switches {
    char particleShape = ' ';
    char distributeDecays = ' ';
    char lognormalSizes = ' ';
    char sphericalShell = ' ';
    char expDepth = ' ';
    char convexSource = ' ';
    char coincidences = ' ';
    char backingPlate = ' ';

    bool operator==(const Switches&) const = default;
};

/// Command-line options. Without options the program behaves as a plain deck-driven run.
struct RunOptions {
    std::optional<std::uint32_t> fixedSeed;  // --seed N: both seeding points use N
    // --threads N: the decays (and the solid-angle estimate) run in chunks, each with its own
    // substream of the generator, on N threads; 0 means every core. Without it, the one stream.
    std::optional<int> threads;
    // For programs that run the simulation in-process (the fitting): false leaves out every
    // file the run would write (summary file, lognorm.dat), and a positive width keeps the
    // energies that reach the sensitive volume, before the tail and the resolution, as a
    // histogram of that bin width (keV) in Tally::deposits.
    bool writeFiles = true;
    float depositBinWidth = 0.0f;
    // For the fit's simulations: every decay (with its particle) draws from a substream of its
    // own and carries a weight (its particle's volume, its local source thickness, the share of
    // an exponential profile inside the source), so that neighbouring values of the source see
    // the same random numbers. The histogram of deposits holds weighted hits; the spectrum and
    // the counters are not what a run without it gives.
    bool commonRandomNumbers = false;
    // --export n42 / --export csv: the spectrum also as result.n42 / result.csv, after the
    // files of record L2.
    bool exportN42 = false;
    bool exportCsv = false;
    // --start-time: the start time those files give, as ISO 8601 text ended by a NUL (the
    // record travels between ranks as it lies in memory); none when empty, so that the same
    // deck and seed give the same files.
    std::array<char, 48> startTime{};
    // --range-tables: the alphas lose their energy by the CSDA range of each slab, from tables
    // made before the decays, instead of in integration steps.
    bool rangeTables = false;

    bool operator==(const RunOptions&) const = default;
};

/// True for 'y' or 'Y'.
inline bool isYes(char answer) { return answer == 'y' || answer == 'Y'; }
