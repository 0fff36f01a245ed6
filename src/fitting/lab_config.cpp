// lab_config.cpp: reading and checking the report's keys of a fit's configuration.
#include "fitting/lab_config.h"

#include <cmath>
#include <cstdio>

#include "fitting/activity_model.h"

namespace {

// Marking this [[noreturn]] lets the helpers below end with a call to fail() and no return
// statement. Every message starts with source followed by ": ".
[[noreturn]] void fail(const std::string& source, const std::string& text)
{
    throw FitError(source + ": " + text);
}

double number(const toml::node& node, const std::string& source, const std::string& key)
{
    // Rejects nodes that are not numbers, and also NaN and infinities, so the range checks that
    // follow never see them.
    if (const auto v = node.value<double>(); v && std::isfinite(*v)) return *v;
    fail(source, "key '" + key + "' must be a finite number");
}

/// A number in [low, high) (or (low, high) when `openLow`).
double numberIn(const toml::node& node, const std::string& source, const std::string& key,
                double low, double high, bool openLow, const std::string& range)
{
    const double v = number(node, source, key);
    // Example: with openLow, coverage_factor 0 and 10 both fail and 0.5 passes. Without openLow,
    // efficiency_rel_sigma 0 passes. The range text is used only in the message.
    if (!((openLow ? v > low : v >= low) && v < high))
        fail(source, "key '" + key + "' must be " + range);
    return v;
}

/// A TOML date or date-time as ISO 8601 text.
std::string isoText(const toml::node& node)
{
    // Example: a date-time of 2024-03-01T08:30:00 with an offset of −90 minutes becomes
    // "2024-03-01T08:30:00-01:30". A zero offset gives "Z", and a plain date gives only
    // "2024-03-01".
    char text[64];
    toml::date d;
    std::optional<toml::time> t;
    std::optional<toml::time_offset> offset;
    if (const auto v = node.value<toml::date>(); node.is_date() && v) {
        d = *v;
    } else if (const auto w = node.value<toml::date_time>(); node.is_date_time() && w) {
        d = w->date;
        t = w->time;
        offset = w->offset;
    } else {
        // Nodes of any other type give no text, which date() then reports as not being a date.
        return "";
    }
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(d.year),
                  static_cast<int>(d.month), static_cast<int>(d.day));
    std::string out = text;
    if (t) {
        std::snprintf(text, sizeof text, "T%02d:%02d:%02d", static_cast<int>(t->hour),
                      static_cast<int>(t->minute), static_cast<int>(t->second));
        out += text;
        // Fractional seconds are written as nine digits only when they are non-zero, so whole
        // seconds keep the short form.
        if (t->nanosecond != 0) {
            std::snprintf(text, sizeof text, ".%09u", static_cast<unsigned>(t->nanosecond));
            out += text;
        }
    }
    if (offset) {
        const int minutes = offset->minutes;
        if (minutes == 0) {
            out += "Z";
        } else {
            std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+',
                          std::abs(minutes) / 60, std::abs(minutes) % 60);
            out += text;
        }
    }
    return out;
}

/// A date as ISO 8601 text or a TOML date or date-time.
DateTime date(const toml::node& node, const std::string& source, const std::string& key)
{
    // Strings are parsed as written. TOML dates are first turned into the same text, so a single
    // parser, parseIsoDateTime, checks both kinds.
    const std::string text =
        node.is_string() ? node.value<std::string>().value_or("") : isoText(node);
    if (const std::optional<DateTime> d = parseIsoDateTime(text)) return *d;
    // The message quotes the rejected text whenever there is any.
    fail(source, "key '" + key +
                     "' must be an ISO 8601 date, or date and time: \"2024-03-01\", "
                     "\"2024-03-01T08:30:00\", with a zone if need be (\"...Z\", "
                     "\"...+01:00\")" +
                     (text.empty() ? std::string() : ", not \"" + text + "\""));
}

std::string text(const toml::node& node, const std::string& source, const std::string& key)
{
    const auto v = node.value<std::string>();
    // Requires an actual string node with at least one character.
    if (!v || !node.is_string() || v->empty())
        fail(source, "key '" + key + "' must be a non-empty string");
    return *v;
}

}  // namespace

// Returns true once a key is consumed, or throws on a bad value. For any key not listed here it
// returns false and leaves c untouched. alpha and beta share the range above 0 and below 0.5, and
// each is written to its own field.
bool readLabKey(FitConfig& c, const std::string& key, const toml::node& node,
                const std::string& source)
{
    if (key == "sample") {
        c.sample = text(node, source, key);
    } else if (key == "reference_date") {
        c.referenceDate = date(node, source, key);
    } else if (key == "count_start") {
        c.countStart = date(node, source, key);
    } else if (key == "coverage_factor") {
        c.coverageFactor = numberIn(node, source, key, 0.0, 10.0, true, "above 0 and below 10");
    } else if (key == "alpha" || key == "beta") {
        (key == "alpha" ? c.alpha : c.beta) =
            numberIn(node, source, key, 0.0, 0.5, true, "above 0 and below 0.5");
    } else if (key == "efficiency_rel_sigma") {
        c.efficiencyRelSigma = numberIn(node, source, key, 0.0, 1.0, false,
                                        "at least 0 and below 1 (a relative "
                                        "standard uncertainty)");
    } else {
        return false;
    }
    return true;
}

bool readLabNuclideKey(FitNuclide& n, const std::string& key, const toml::node& node,
                       const std::string& source, const std::string& where)
{
    // The sigma must be at least 0. Messages prefix the key with where, e.g. "nuclide 2
    // activity_sigma_Bq". The comparison with activity_Bq is left to checkLabConfig, which sees
    // the whole table.
    if (key == "activity_sigma_Bq") {
        n.activitySigma = number(node, source, where + " activity_sigma_Bq");
        if (!(*n.activitySigma >= 0.0))
            fail(source, where + " key 'activity_sigma_Bq' must be at least 0");
    } else if (key == "reference_date") {
        n.referenceDate = date(node, source, where + " reference_date");
    } else if (key == "recovery_from") {
        n.recoveryFrom = text(node, source, where + " recovery_from");
    } else {
        return false;
    }
    return true;
}

// Checks each nuclide in list order and throws on the first rule it finds broken.
void checkLabConfig(const FitConfig& c, const std::string& source)
{
    for (std::size_t i = 0; i < c.nuclides.size(); ++i) {
        const FitNuclide& n = c.nuclides[i];
        const std::string where = "nuclide " + std::to_string(i + 1) + " (" + n.name + ")";
        // A certificate's sigma or date without activity_Bq is refused, because both belong to a
        // tracer.
        if (!n.activity && (n.activitySigma || n.referenceDate)) {
            fail(source, where + ": 'activity_sigma_Bq' and 'reference_date' belong to a tracer's "
                                 "certificate, with 'activity_Bq'");
        }
        if (n.activity && !n.ratioTo.empty()) {
            fail(source, where + ": a tracer's activity is given; it cannot be tied as well");
        }
        if (n.activity && n.activitySigma && !(*n.activitySigma < *n.activity)) {
            fail(source, where + " key 'activity_sigma_Bq' must be below its activity_Bq");
        }
        // Each pair of tracers of the same element is compared only once, from the later nuclide,
        // so the message names the later nuclide first.
        for (std::size_t j = 0; j < i; ++j) {
            if (n.activity && c.nuclides[j].activity &&
                elementOf(c.nuclides[j].name) == elementOf(n.name)) {
                fail(source, where + " and nuclide " + std::to_string(j + 1) + " (" +
                                 c.nuclides[j].name + ") are both tracers of " + elementOf(n.name) +
                                 ": one tracer gives the recovery of its element");
            }
        }
        // The checks below apply only to nuclides that set recovery_from.
        if (n.recoveryFrom.empty()) continue;
        if (n.activity || !n.ratioTo.empty()) {
            fail(source, where + " key 'recovery_from' belongs to a free nuclide without " +
                             (n.activity ? "activity_Bq" : "ratio_to"));
        }
        const FitNuclide* from = nullptr;
        // Any nuclide with that name and activity_Bq satisfies the check. A free or tied nuclide
        // with that name does not.
        for (const FitNuclide& m : c.nuclides)
            if (m.name == n.recoveryFrom && m.activity) from = &m;
        if (from == nullptr) {
            fail(source, where + " key 'recovery_from': \"" + n.recoveryFrom +
                             "\" is not a tracer of the fit (a nuclide with activity_Bq)");
        }
        // A tracer of the nuclide's own element is refused. The nuclide itself has no activity at
        // this point, so it never matches itself.
        for (const FitNuclide& m : c.nuclides) {
            if (m.activity && elementOf(m.name) == elementOf(n.name)) {
                fail(source, where + " key 'recovery_from': " + n.name + " is traced by " + m.name +
                                 " of its own element");
            }
        }
    }
}
