// fit_config.cpp: the TOML configuration of a fit, read strictly: an unknown key is far more
// often a typing error than an intention, so it is refused rather than ignored.
#include "fitting/fit_config.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <toml++/toml.h>

#include "fitting/lab_config.h"
#include "input/field_meanings.h"

namespace {

// Used as the open upper end of most detector ranges and, negated, as the lower end of the range
// given to an unknown name.
constexpr double unbounded = std::numeric_limits<double>::infinity();

// One row per detector-file value: its name, whether it acts only on the response, and the range
// of bounds a fit may give it.
struct DetectorValue {
    const char* name;
    bool response;  // acts on the response only, not on the transport
    DetectorValueRange range;
};

// The detector file corrects a negative FWHM, thickness, dead layer or fraction to 0 and a tail
// length below 1e-8 keV to 1e-8 keV (its lengths are inverted into slopes), and refuses a radius
// that is not positive or above 1e6 mm. A fraction of hits above 1 means every hit.
const DetectorValue detectorValues[] = {
    {"detRadius",
     false,
     {0.0, false, 1e6, "the detector radius must be above 0 and at most 1e+06 mm"}},
    {"detFwhm", true, {0.0, true, unbounded, "the FWHM must be at least 0 keV"}},
    {"lambda1", true, {1e-8, true, unbounded, "a tail length must be at least 1e-08 keV"}},
    {"lambda2", true, {1e-8, true, unbounded, "a tail length must be at least 1e-08 keV"}},
    {"lambda3", true, {1e-8, true, unbounded, "a tail length must be at least 1e-08 keV"}},
    {"totalFraction",
     true,
     {0.0, true, 1.0, "the fraction of hits with a tail must be from 0 to 1"}},
    {"slowFraction", true, {0.0, true, unbounded, "a tail's weight must be at least 0"}},
    {"slowestFraction", true, {0.0, true, unbounded, "a tail's weight must be at least 0"}},
    {"detDeadLayer", false, {0.0, true, unbounded, "the dead layer must be at least 0 um"}},
    {"detThick", false, {0.0, true, unbounded, "the detector thickness must be at least 0 um"}},
};

// Exact-name linear lookup that returns null for an unknown name; isDetectorValue, isResponseValue
// and detectorValueRange all go through it.
const DetectorValue* findDetectorValue(const std::string& name)
{
    for (const DetectorValue& v : detectorValues)
        if (name == v.name) return &v;
    return nullptr;
}

// The lower end is inclusive or exclusive as lowestIncluded says; the upper end is always
// inclusive. For detRadius, 0 fails, 1e6 passes and 1e6 + 1 fails. A NaN fails both comparisons.
bool insideRange(const DetectorValueRange& r, double value)
{
    const bool aboveLowest = r.lowestIncluded ? value >= r.lowest : value > r.lowest;
    return aboveLowest && value <= r.highest;
}

/// Deck fields a fit refuses, with the reason (field 0: every field of the record). The other
/// real fields move the simulated spectrum smoothly: the fit's simulations draw every decay
/// from its own place in the random stream and weigh rather than count what the source's
/// values would add or take away, and a scan test holds each of them to that.
struct RefusedField {
    // A deck label such as "M11".
    const char* record;
    // 0 refuses every field of the record; any other number refuses that field only.
    int field;
    // The reason, appended to the error message that names the parameter.
    const char* reason;
};
// Only M10 fields 2 and 3 are listed, so M10.1 (density) stays fittable; M36 is refused as a
// whole.
constexpr RefusedField refusedFields[] = {
    {"M1", 0, "an answer (y or n), not a number"},
    {"M3", 0, "the nuclide library's file name"},
    {"M4", 0, "the nuclide's name"},
    {"M6", 0, "an answer (the particle's shape), not a number"},
    {"M8", 0, "an answer (y or n), not a number"},
    {"M9", 0, "a count of elements"},
    {"M10", 2,
     "the particle material's thickness is not used by the transport (the particle's size is "
     "record M7)"},
    {"M10", 3, "the particle material's thickness fluctuation is not used by the transport"},
    {"M11", 0,
     "an element record: Z and A are whole numbers, and the elements' amounts count only relative "
     "to "
     "each other"},
    {"M12", 1,
     "the channel width of the simulated spectrum; the fit histograms the deposits in bins of "
     "deposit_bin_keV"},
    {"M13", 0, "a count of elements"},
    {"M15", 0,
     "an element record: Z and A are whole numbers, and the elements' amounts count only relative "
     "to "
     "each other"},
    {"M16", 0, "an answer (y or n), not a number"},
    {"M18", 0, "an answer (y or n), not a number"},
    {"M20", 0, "a count of layers"},
    {"M22", 0, "an answer (y or n), not a number"},
    {"M24", 0, "an answer (y or n), not a number"},
    {"M28", 0, "the number of decays, which the fit sets from its key 'decays'"},
    {"M29", 0, "an answer (y or n), not a number"},
    {"M30", 1, "a switch: energy-loss straggling is on for any positive value"},
    {"M31", 1,
     "the integration step sets the accuracy of the energy loss, not a property of the source or "
     "the "
     "set-up"},
    {"M32", 0, "an answer (y or n), not a number"},
    {"M33", 0, "a switch of the console report"},
    {"M34", 0, "an answer (y or n), not a number"},
    {"M35", 0, "a count of elements"},
    {"M36", 0,
     "the backing plate's density and thickness hardly reach the spectrum: the alphas scattered "
     "back "
     "take the element's density from stopping.dat and come from the plate's first tenths of a um, "
     "and "
     "the coincident electrons scattered back depend on them too weakly to be fitted"},
    {"M37", 0,
     "an element record: Z and A are whole numbers, and the elements' amounts count only relative "
     "to "
     "each other"},
    {"M38", 0, "switches of the electron transport (whole numbers)"},
    {"M39", 0, "the choice of the dead layer's model (a whole number)"},
    {"M40", 0, "a switch of the console report"},
    {"M41", 0, "the choice of the electron screening model (a whole number)"},
    {"M42", 0, "the switch of alpha tracking in the backing plate (a whole number)"},
    {"M43", 0, "an unused value"},
    {"M44", 0, "the detector file's name"},
    {"M45", 0, "the summary file's name"},
};

/// Why a deck field cannot be fitted; null when it can.
const char* refusal(const std::string& record, int field)
{
    // A row matches when its record agrees and it either covers the whole record or names this
    // exact field: M11.3 and M10.2 are refused, M10.1 is not.
    for (const RefusedField& refused : refusedFields) {
        if (record == refused.record && (refused.field == 0 || refused.field == field))
            return refused.reason;
    }
    return nullptr;
}

// Marked noreturn so that helpers such as number() may end in fail() without a return statement.
[[noreturn]] void fail(const std::string& source, const std::string& text)
{
    throw FitError(source + ": " + text);
}

// value<double> also yields a value for an integer node, because toml++ converts it, so "min = 2"
// is read as 2.0.
double number(const toml::node& node, const std::string& source, const std::string& key)
{
    if (auto v = node.value<double>()) {
        // TOML can spell inf and nan; both are refused here.
        if (std::isfinite(*v)) return *v;
    }
    fail(source, "key '" + key + "' must be a finite number");
}

long long integer(const toml::node& node, const std::string& source, const std::string& key,
                  long long low, long long high)
{
    const auto v = node.value<long long>();
    // The explicit is_integer test refuses a float node such as 3.0, whatever value<long long>
    // makes of it.
    if (!v || !node.is_integer()) fail(source, "key '" + key + "' must be a whole number");
    // Both limits are inclusive.
    if (*v < low || *v > high) {
        fail(source, "key '" + key + "' must be from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not " + std::to_string(*v));
    }
    return *v;
}

std::string text(const toml::node& node, const std::string& source, const std::string& key)
{
    const auto v = node.value<std::string>();
    // An empty string is refused, like a non-string.
    if (!v || !node.is_string() || v->empty())
        fail(source, "key '" + key + "' must be a non-empty string");
    return *v;
}

// Reads one [[parameter]] table in two steps: first each key into p, refusing unknown keys, then
// checks that hold across keys. index counts from 0 but is reported from 1.
FitParameter readParameter(const toml::table& table, const std::string& source, std::size_t index)
{
    const std::string where = "parameter " + std::to_string(index + 1);
    FitParameter p;
    bool hasMin = false, hasMax = false;
    for (const auto& [k, node] : table) {
        const std::string key(k.str());
        const std::string full = where + " key '" + key + "'";
        if (key == "record") {
            p.record = text(node, source, where + " record");
        } else if (key == "field") {
            p.field = static_cast<int>(integer(node, source, where + " field", 1, 100));
        } else if (key == "layer") {
            p.layer = static_cast<int>(integer(node, source, where + " layer", 1, 1000000));
        } else if (key == "detector") {
            p.detectorValue = text(node, source, where + " detector");
        } else if (key == "energy") {
            p.energy = text(node, source, where + " energy");
            if (p.energy != "offset" && p.energy != "gain") {
                fail(source, where + " key 'energy' must be \"offset\" or \"gain\", not \"" +
                                 p.energy + "\"");
            }
        } else if (key == "min") {
            p.min = number(node, source, where + " min");
            hasMin = true;
        } else if (key == "max") {
            p.max = number(node, source, where + " max");
            hasMax = true;
        } else if (key == "start") {
            p.start = number(node, source, where + " start");
        } else {
            fail(source, "unknown key '" + key + "' in " + where);
        }
    }
    // Exactly one of the three kinds must be given: none, or two at once, is refused.
    if (int(!p.record.empty()) + int(!p.detectorValue.empty()) + int(!p.energy.empty()) != 1) {
        fail(source, where + " needs one of 'record' (with 'field'), 'detector' or 'energy'");
    }
    if (!p.energy.empty()) {
        if (p.field != 0 || p.layer != 0)
            fail(source, where + ": 'field' and 'layer' belong to a deck record");
        // Energy parameters take "offset" or "gain" as their name, so a second offset is caught as
        // a duplicate at the end of parseFitConfig.
        p.name = p.energy;
        p.meaning =
            p.energy == "offset"
                ? "calibration offset (keV added to the file's energies)"
                : "calibration gain (factor of the file's energies about the window's middle)";
    } else if (!p.detectorValue.empty()) {
        if (!isDetectorValue(p.detectorValue)) {
            fail(source, where + " key 'detector': unknown detector value '" + p.detectorValue +
                             "' (detRadius, detFwhm, lambda1, lambda2, lambda3, totalFraction, "
                             "slowFraction, "
                             "slowestFraction, detDeadLayer, detThick)");
        }
        if (p.field != 0 || p.layer != 0)
            fail(source, where + ": 'field' and 'layer' belong to a deck record");
        p.name = p.detectorValue;
        p.meaning = fieldLabel(*detectorFieldMeaning(p.detectorValue));
    } else {
        // The label must be "M" followed by at least one digit and only digits: "M14" passes,
        // while "M", "m14" and "M1a" fail. Whether the deck has such a record is not checked here.
        if (p.record.size() < 2 || p.record[0] != 'M' ||
            p.record.find_first_not_of("0123456789", 1) != std::string::npos) {
            fail(source, where + " key 'record': '" + p.record +
                             "' is not a deck record label such as \"M14\"");
        }
        if (p.field == 0) fail(source, where + " needs key 'field' (from 1)");
        // A layer is required exactly when the record is M21.
        if ((p.record == "M21") != (p.layer != 0)) {
            fail(source, where + (p.layer != 0 ? ": 'layer' belongs to record M21 only"
                                               : ": record M21 needs key 'layer' (from 1)"));
        }
        // Appended piece by piece: "x" + std::string trips a false -Wrestrict of GCC 12 here.
        p.name = p.record;
        // Names look like "M14.2", or "M21[2].2" for M21 layer 2 field 2, so parameters on
        // different layers never share a name.
        if (p.layer != 0) p.name.append("[").append(std::to_string(p.layer)).append("]");
        p.name.append(".").append(std::to_string(p.field));
        // The refusal is checked after the name is built, so the message can name the parameter.
        if (const char* reason = refusal(p.record, p.field)) {
            fail(source, where + " (" + p.name + ") cannot be fitted: " + reason);
        }
        // Layer fields are looked up with the "material" context. When no meaning is found,
        // p.meaning stays empty.
        if (const FieldMeaning* m =
                deckFieldMeaning(p.record, p.field, p.layer != 0 ? "material" : "")) {
            p.meaning = fieldLabel(*m);
            // The layer number goes in after the fifth character, turning a label such as "layer
            // thickness (um)" into "layer 2 thickness (um)".
            if (p.layer != 0)
                p.meaning.insert(5, " " + std::to_string(p.layer));  // "layer 2 thickness (um)"
        }
    }
    // Both bounds are required for every kind of parameter.
    if (!hasMin || !hasMax) fail(source, where + " (" + p.name + ") needs keys 'min' and 'max'");
    // The negated test refuses equal bounds as well as reversed ones.
    if (!(p.min < p.max)) {
        std::ostringstream s;
        s << where << " (" << p.name << "): bounds reversed or empty (min " << p.min << ", max "
          << p.max << ")";
        fail(source, s.str());
    }
    // Both bounds must lie in the range the detector file itself accepts: lambda1 with min 0 is
    // refused because tail lengths start at 1e-8 keV.
    if (!p.detectorValue.empty()) {
        const DetectorValueRange range = detectorValueRange(p.detectorValue);
        for (const auto& [key, value] : {std::pair{"min", p.min}, std::pair{"max", p.max}}) {
            if (!insideRange(range, value)) {
                std::ostringstream s;
                s << where << " (" << p.name << ") key '" << key << "' = " << value << ": "
                  << range.rule;
                fail(source, s.str());
            }
        }
    }
    // Only min needs testing, because max > min has already been checked.
    if (p.energy == "gain" && !(p.min > 0.0)) {
        fail(source, where + " (gain): the bounds of a gain must be above 0");
    }
    // Bounds such as [0, 0.5] or [0.2, 1] are refused.
    if (p.record == "M19" && p.field == 1 && !(p.min > 0.0 && p.max < 1.0)) {
        // Inside (0, 1) the decays are shared between the surface and the profile, each half
        // weighted by its share; at 0 or 1 the simulation draws all of them from one.
        fail(source,
             where + " (" + p.name +
                 "): the bounds of the exponential fraction must lie strictly between 0 and 1");
    }
    // The start is optional; when given it must lie within the closed bounds.
    if (p.start && (*p.start < p.min || *p.start > p.max)) {
        fail(source, where + " (" + p.name + "): 'start' lies outside [min, max]");
    }
    return p;
}

// Reads one [[nuclide]] table. Keys it does not know itself are handed to readLabNuclideKey, and
// only those it also rejects count as unknown.
FitNuclide readNuclide(const toml::table& table, const std::string& source, std::size_t index)
{
    const std::string where = "nuclide " + std::to_string(index + 1);
    FitNuclide n;
    bool hasRatio = false;
    for (const auto& [k, node] : table) {
        const std::string key(k.str());
        if (key == "name") {
            n.name = text(node, source, where + " name");
        } else if (key == "activity_Bq") {
            n.activity = number(node, source, where + " activity_Bq");
            // The negated test refuses zero and negative activities.
            if (!(*n.activity > 0.0)) fail(source, where + " key 'activity_Bq' must be above 0");
        } else if (key == "ratio_to") {
            n.ratioTo = text(node, source, where + " ratio_to");
        } else if (key == "ratio") {
            n.ratio = number(node, source, where + " ratio");
            hasRatio = true;
            if (!(n.ratio > 0.0)) fail(source, where + " key 'ratio' must be above 0");
        } else if (!readLabNuclideKey(n, key, node, source, where)) {
            fail(source, "unknown key '" + key + "' in " + where);
        }
    }
    if (n.name.empty()) fail(source, where + " needs key 'name'");
    // 'ratio_to' and 'ratio' must be given together or not at all; either one alone is refused.
    if (n.ratioTo.empty() != !hasRatio)
        fail(source, where + " (" + n.name + "): 'ratio_to' and 'ratio' go together");
    return n;
}

/// Names once each, and ties to a free nuclide of the list.
void checkNuclides(const std::vector<FitNuclide>& nuclides, const std::string& source)
{
    // Each nuclide is compared only with the ones before it, so the later copy of a duplicate is
    // the one reported.
    for (std::size_t i = 0; i < nuclides.size(); ++i) {
        const FitNuclide& n = nuclides[i];
        const std::string where = "nuclide " + std::to_string(i + 1) + " (" + n.name + ")";
        for (std::size_t j = 0; j < i; ++j) {
            if (nuclides[j].name == n.name) fail(source, where + " is given twice");
        }
        if (n.ratioTo.empty()) continue;
        const auto to = std::find_if(nuclides.begin(), nuclides.end(),
                                     [&](const FitNuclide& m) { return m.name == n.ratioTo; });
        // A tie must name a nuclide of this list.
        if (to == nuclides.end())
            fail(source,
                 where + " key 'ratio_to': \"" + n.ratioTo + "\" is not a nuclide of the fit");
        // This happens when ratio_to names the nuclide's own name.
        if (to->name == n.name)
            fail(source, where + " key 'ratio_to': a nuclide cannot be tied to itself");
        // Ties go only one level deep: if A is tied to B and B to C, A is refused with the advice
        // to tie both to C.
        if (!to->ratioTo.empty()) {
            fail(source, where + " key 'ratio_to': " + to->name + " is tied itself; tie both to " +
                             to->ratioTo);
        }
    }
}

}  // namespace

// Energy parameters never need a new transport. A deck field always does, and so does a detector
// value unless it is response-only: detFwhm gives false, detDeadLayer true.
bool changesTransport(const FitParameter& p)
{
    if (!p.energy.empty()) return false;
    return p.detectorValue.empty() || !isResponseValue(p.detectorValue);
}

bool isDetectorValue(const std::string& name) { return findDetectorValue(name) != nullptr; }

bool isResponseValue(const std::string& name)
{
    const DetectorValue* v = findDetectorValue(name);
    return v != nullptr && v->response;
}

DetectorValueRange detectorValueRange(const std::string& name)
{
    const DetectorValue* v = findDetectorValue(name);
    // An unknown name gets a range open on both ends with an empty rule, so insideRange accepts
    // any value for it.
    return v != nullptr ? v->range : DetectorValueRange{-unbounded, true, unbounded, ""};
}

namespace {

/// background = "none", "flat", "measured", or a list of the last two.
void readBackground(const toml::node& node, const std::string& source, FitConfig& c)
{
    // Accepts one string or a non-empty array of strings; an empty array and any non-string
    // element are refused.
    const std::string allowed = "\"none\", \"flat\", \"measured\" or [\"measured\", \"flat\"]";
    std::vector<std::string> kinds;
    if (const toml::array* a = node.as_array()) {
        for (const auto& v : *a) {
            if (!v.is_string()) fail(source, "key 'background' must be " + allowed);
            kinds.push_back(*v.value<std::string>());
        }
        if (kinds.empty()) fail(source, "key 'background' must be " + allowed);
    } else {
        kinds.push_back(text(node, source, "background"));
    }
    // Reset first, so the result reflects only the kinds listed here.
    c.background = FitBackground::none;
    c.backgroundMeasured = false;
    for (const std::string& b : kinds) {
        // A repeated kind such as ["flat", "flat"] is refused.
        const bool twice = (b == "flat" && c.background == FitBackground::flat) ||
                           (b == "measured" && c.backgroundMeasured);
        if (twice) fail(source, "key 'background' names \"" + b + "\" twice");
        if (b == "flat") {
            c.background = FitBackground::flat;
        } else if (b == "measured") {
            c.backgroundMeasured = true;
        } else if (b != "none" || kinds.size() > 1) {
            fail(source, "key 'background' must be " + allowed + ", not \"" + b + "\"");
        }
    }
}

/// A measured background needs its file, and the file a measured background.
void checkBackground(const FitConfig& c, const std::string& source)
{
    // The file and the measured kind must come together, checked in both directions.
    if (c.backgroundMeasured && c.backgroundFile.empty())
        fail(source, "background = \"measured\" needs key 'background_file' (a background "
                     "spectrum in any format alphasim-spectrum reads)");
    if (!c.backgroundMeasured && !c.backgroundFile.empty())
        fail(source, "key 'background_file' is read only with background = \"measured\"");
}

}  // namespace

// The parse error is turned into a FitError with the source and line. Keys are handled in the
// order the table yields them, and checks that need several keys run after the loop, so an unknown
// key is reported before a missing one.
FitConfig parseFitConfig(const std::string& configText, const std::string& source)
{
    toml::table root;
    try {
        root = toml::parse(configText, source);
    } catch (const toml::parse_error& e) {
        std::ostringstream s;
        s << source << " line " << e.source().begin.line << ": " << e.description();
        throw FitError(s.str());
    }
    FitConfig c;
    bool hasDeck = false, hasMeasured = false, hasWindow = false;
    for (const auto& [k, node] : root) {
        const std::string key(k.str());
        if (key == "deck") {
            c.deck = text(node, source, key);
            hasDeck = true;
        } else if (key == "measured") {
            c.measured = text(node, source, key);
            hasMeasured = true;
        } else if (key == "window_keV") {
            const toml::array* a = node.as_array();
            if (a == nullptr || a->size() != 2)
                fail(source, "key 'window_keV' must be [low, high] in keV");
            c.windowLow = number(*a->get(0), source, key);
            c.windowHigh = number(*a->get(1), source, key);
            // Requires 0 <= low < high; number() has already refused NaN and infinity.
            if (!(c.windowLow >= 0.0 && c.windowLow < c.windowHigh)) {
                fail(source, "key 'window_keV': the window must run from a low to a higher energy, "
                             "both >= 0");
            }
            hasWindow = true;
        } else if (key == "decays") {
            // "auto" clears any count given earlier; any other string, or a float, is refused.
            if (node.is_string() && node.value<std::string>() == "auto") {
                c.decays.reset();
            } else if (node.is_integer()) {
                c.decays = static_cast<int>(integer(node, source, key, 1, 2000000000));
            } else {
                fail(source, "key 'decays' must be \"auto\" or a whole number of decays");
            }
        } else if (key == "max_decays") {
            c.maxDecays = static_cast<int>(integer(node, source, key, 1000, 2000000000));
        } else if (key == "seed") {
            // The bounds cover the full unsigned 32-bit range, so the cast cannot wrap.
            c.seed = static_cast<std::uint32_t>(integer(node, source, key, 0, 4294967295LL));
        } else if (key == "threads") {
            c.threads = static_cast<int>(integer(node, source, key, 0, 4096));
        } else if (key == "scale") {
            const std::string s = text(node, source, key);
            if (s == "free") {
                c.scale = FitScale::free;
            } else if (s == "activity") {
                c.scale = FitScale::activity;
            } else {
                fail(source, "key 'scale' must be \"free\" or \"activity\", not \"" + s + "\"");
            }
        } else if (key == "mc_seeds") {
            c.mcSeeds = static_cast<int>(integer(node, source, key, 0, 100));
        } else if (key == "max_evaluations") {
            c.maxEvaluations = static_cast<int>(integer(node, source, key, 1, 1000000));
        } else if (key == "output") {
            c.output = text(node, source, key);
        } else if (key == "deposit_bin_keV") {
            c.depositBin = number(node, source, key);
            if (!(c.depositBin >= 0.001 && c.depositBin <= 10.0)) {
                fail(source, "key 'deposit_bin_keV' must be from 0.001 to 10 keV");
            }
        } else if (key == "range_tables") {
            const auto v = node.value<bool>();
            if (!v || !node.is_boolean()) fail(source, "key 'range_tables' must be true or false");
            c.rangeTables = *v;
        } else if (key == "calibration" && node.is_string()) {
            if (node.value<std::string>() != "auto") {
                fail(source, "key 'calibration' must be \"auto\" or [c0, c1] or [c0, c1, c2] (keV "
                             "= c0 + c1 i + c2 i^2)");
            }
            c.calibrationAuto = true;
        } else if (key == "calibration") {
            const toml::array* a = node.as_array();
            // An array of 2 to 4 numbers passes; a single number passes this check but is refused
            // just below.
            if (a == nullptr || a->empty() || a->size() > 4) {
                fail(source, "key 'calibration' must be [c0, c1] or [c0, c1, c2] (keV = c0 + c1 i "
                             "+ c2 i^2)");
            }
            // Each coefficient must be a finite number.
            for (const auto& v : *a) c.calibration.push_back(number(v, source, key));
            if (c.calibration.size() < 2)
                fail(source, "key 'calibration' needs at least c0 and c1");
        } else if (key == "background") {
            readBackground(node, source, c);
        } else if (key == "background_file") {
            c.backgroundFile = text(node, source, key);
        } else if (key == "nuclide") {
            const toml::array* a = node.as_array();
            if (a == nullptr || !a->is_array_of_tables())
                fail(source, "'nuclide' must be given as [[nuclide]] tables");
            // is_array_of_tables has already been checked, so as_table on each element yields a
            // table.
            for (std::size_t i = 0; i < a->size(); ++i)
                c.nuclides.push_back(readNuclide(*a->get(i)->as_table(), source, i));
        } else if (key == "parameter") {
            const toml::array* a = node.as_array();
            if (a == nullptr || !a->is_array_of_tables())
                fail(source, "'parameter' must be given as [[parameter]] tables");
            for (std::size_t i = 0; i < a->size(); ++i)
                c.parameters.push_back(readParameter(*a->get(i)->as_table(), source, i));
        } else if (!readLabKey(c, key, node, source)) {
            fail(source, "unknown key '" + key + "'");
        }
    }
    // Run after the loop because background and background_file may appear in either order.
    checkBackground(c, source);
    if (!hasDeck) fail(source, "key 'deck' is missing");
    if (!hasMeasured) fail(source, "key 'measured' is missing");
    if (!hasWindow) fail(source, "key 'window_keV' is missing");
    checkNuclides(c.nuclides, source);
    checkLabConfig(c, source);
    // Duplicates are found by built name, so two parameters on M14 field 2 clash, while M21[1].2
    // and M21[2].2 do not.
    for (std::size_t i = 0; i < c.parameters.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (c.parameters[i].name == c.parameters[j].name) {
                fail(source, "parameter " + std::to_string(i + 1) + " (" + c.parameters[i].name +
                                 ") is given twice");
            }
        }
    }
    return c;
}
