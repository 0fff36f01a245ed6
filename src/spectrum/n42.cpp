// n42.cpp: ANSI N42.42-2012 XML (and the 2006 layout) read with pugixml, and the 2012 document
// written by hand in the element order of the schema (n42.md).
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <pugixml.hpp>

#include "spectrum/readers.h"

namespace {

std::string_view localName(pugi::xml_node node)
{
    // A prefixed name keeps only what follows its first colon, so "n42:Spectrum" and "Spectrum"
    // both give "Spectrum"; the readers match elements whatever prefix the document binds the N42
    // namespace to.
    const std::string_view name = node.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

/// The first child element called `name` (any namespace prefix).
pugi::xml_node childNamed(pugi::xml_node node, std::string_view name)
{
    // Only direct children are searched, and non-element nodes such as text or comments are
    // skipped even if pugixml reports a name for them; a miss returns a null node, which the
    // callers test or pass on.
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && localName(c) == name) return c;
    return {};
}

/// Every element below `root` in document order, without recursion (a deeply nested document
/// must not exhaust the stack).
template <typename Visit> void forEachElement(pugi::xml_node root, Visit visit)
{
    // The walk is a preorder traversal that keeps only the current node: it descends to the first
    // child when there is one, otherwise climbs until an ancestor has a next sibling. Reaching
    // `root` again (or a null node) ends it, so nothing outside `root` is visited.
    pugi::xml_node n = root.first_child();
    while (n && n != root) {
        if (n.type() == pugi::node_element) visit(n);
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && n != root && !n.next_sibling()) n = n.parent();
        // After the climb, `n` is either `root` (all done) or the deepest ancestor with a sibling
        // still to visit; stepping to that sibling continues the document order.
        if (n && n != root) n = n.next_sibling();
    }
}

/// The text of an element (its first text or CDATA child), trimmed.
std::string_view elementText(pugi::xml_node node) { return trimmed(node.child_value()); }

/// An xsd:duration ("PT849.51S", "P0DT0H15M0.25S", "PT1H30M") or a plain number, in seconds.
bool parseDuration(std::string_view text, double& seconds)
{
    // A bare number such as "849.51" is taken as seconds before any ISO 8601 parsing, so only text
    // starting with 'P' goes through the unit loop below.
    text = trimmed(text);
    if (parseNumber(text, seconds)) return true;
    if (text.empty() || text.front() != 'P') return false;
    text.remove_prefix(1);
    seconds = 0.0;
    bool timePart = false, any = false;
    // Each pass consumes one "<number><unit>" pair, or the 'T' that switches to the time part.
    // Example "P0DT0H15M0.25S": 0 days, then T, then 0 h, 15 min = 900 s and 0.25 s, giving
    // 900.25. An 'M' before the 'T' means months and is refused.
    while (!text.empty()) {
        if (text.front() == 'T') {
            timePart = true;
            text.remove_prefix(1);
            continue;
        }
        const std::size_t unit = text.find_first_of("YMWDHS");
        // A unit letter with no digits before it ("PTS") or text with no unit letter at all fails
        // the parse.
        if (unit == std::string_view::npos || unit == 0) return false;
        double value = 0.0;
        if (!parseNumber(text.substr(0, unit), value) || value < 0.0) return false;
        const char u = text[unit];
        if (!timePart && u == 'D') {
            seconds += value * 86400.0;
        } else if (!timePart && u == 'W') {
            seconds += value * 604800.0;
        } else if (timePart && u == 'H') {
            seconds += value * 3600.0;
        } else if (timePart && u == 'M') {
            seconds += value * 60.0;
        } else if (timePart && u == 'S') {
            seconds += value;
        } else {
            return false;  // years and months have no fixed length
        }
        any = true;
        text.remove_prefix(unit + 1);
    }
    // "P" or "PT" alone has no component, so `any` stays false and the text is not a duration.
    return any;
}

double durationOf(pugi::xml_node node, const char* what, const std::string& name)
{
    // A failed parse is reported through spectrumError with at most the first 40 characters of the
    // text, so a huge element does not flood the message.
    double seconds = 0.0;
    if (!parseDuration(elementText(node), seconds))
        spectrumError(name, std::string(what) + " \"" +
                                std::string(elementText(node).substr(0, 40)) +
                                "\" is not a duration (PT<seconds>S)");
    return seconds;
}

/// The numbers of a list element; a field that is not a number ends the run.
std::vector<double> numberList(pugi::xml_node node, const char* what, const std::string& name)
{
    // Fields are split on white space only; any field that does not parse as a number is reported
    // through spectrumError rather than ending the list. A null node has no text and gives an
    // empty list, which the 2006 reader relies on when Coefficients is missing.
    std::vector<double> values;
    for (auto field : splitFields(node.child_value(), " \t\r\n")) {
        double v = 0.0;
        if (!parseNumber(field, v))
            spectrumError(name, std::string(what) + ": \"" + std::string(field.substr(0, 40)) +
                                    "\" is not a number");
        if (values.size() > 64) spectrumError(name, std::string(what) + ": more than 64 values");
        values.push_back(v);
    }
    return values;
}

/// ChannelData: counts separated by white space, each 0 followed by the number of zero channels
/// it stands for when compressed ("CountedZeroes").
std::vector<double> channelData(pugi::xml_node node, bool countedZeroes, const std::string& name)
{
    // With CountedZeroes, "5 0 3 7" expands to 5, 0, 0, 0, 7: a 0 sets `zeroRun`, and the next
    // value is taken as the number of zero channels. Without compression a 0 is an ordinary count.
    std::vector<double> counts;
    const std::string_view text = node.child_value();
    std::size_t start = 0, index = 0;
    bool zeroRun = false;  // the previous value was a 0: this one is its count
    while (true) {
        start = text.find_first_not_of(" \t\r\n", start);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find_first_of(" \t\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view field = text.substr(start, end - start);
        start = end;
        // `index` counts fields from 1 and appears only in error messages, so a fault can be
        // located in the original text.
        ++index;
        double v = 0.0;
        if (!parseNumber(field, v))
            spectrumError(name, "ChannelData value " + std::to_string(index) + " \"" +
                                    std::string(field.substr(0, 40)) + "\" is not a number");
        if (zeroRun) {
            zeroRun = false;
            // The negated comparison also refuses NaN, for which `v >= 0.0` is false; a fractional
            // run such as 2.5 is refused as well.
            if (!(v >= 0.0) || v != std::floor(v))
                spectrumError(name,
                              "ChannelData value " + std::to_string(index) +
                                  ": a CountedZeroes run length must be a whole number, not " +
                                  shortestNumber(v));
            // `counts.size()` never exceeds the channel limit here, because every insert and push
            // is checked first, so the subtraction cannot wrap; the check keeps a single run from
            // expanding past the limit.
            if (v > static_cast<double>(maxSpectrumFileChannels - counts.size()))
                spectrumError(name, "ChannelData expands to more than " +
                                        std::to_string(maxSpectrumFileChannels) +
                                        " channels (2^20), the most read");
            counts.insert(counts.end(), static_cast<std::size_t>(v), 0.0);
            continue;
        }
        // This check comes before the compressed-zero test, so a 0 that only opens a run is also
        // refused once the limit is reached.
        if (counts.size() >= maxSpectrumFileChannels)
            spectrumError(name, "ChannelData holds more than " +
                                    std::to_string(maxSpectrumFileChannels) +
                                    " channels (2^20), the most read");
        if (countedZeroes && v == 0.0) {
            zeroRun = true;
            continue;
        }
        counts.push_back(v);
    }
    // A trailing 0 has no run length to follow it and stands for exactly one zero channel.
    if (zeroRun) counts.push_back(0.0);  // a lone 0 at the end: one zero channel
    return counts;
}

/// A polynomial of degree 2 at most through N+1 channel boundaries (0-based lower edges).
std::vector<double> calibrationFromBoundaries(const std::vector<double>& edges,
                                              std::vector<std::string>& warnings)
{
    // With fewer than two edges there is not even one channel, so no calibration results and no
    // warning is added.
    if (edges.size() < 2) return {};
    for (std::size_t k = 1; k < edges.size(); ++k)
        if (!(edges[k] > edges[k - 1])) {
            warnings.push_back("EnergyBoundaryValues do not increase: no calibration");
            return {};
        }
    // Edge k is the lower edge of channel k, so the fit maps the channel position k to energy: a
    // quadratic when there are three or more edges, a straight line through two.
    std::vector<double> x(edges.size());
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = static_cast<double>(k);
    auto p = fitPolynomial(x, edges, edges.size() >= 3 ? 2 : 1);
    // The largest deviation between the fit and the given edges is measured before any fallback;
    // it is used only for the warning at the end.
    double worst = 0.0;
    for (std::size_t k = 0; k < x.size() && !p.empty(); ++k)
        worst = std::max(worst, std::fabs(calibrationKeV(p, x[k]) - edges[k]));
    const std::size_t channels = edges.size() - 1;
    // When the fitted curve does not pass increasingOver across all the channels, the chord is
    // tried instead. Example: edges 10, 20, 40 over 2 channels give p = {10, 15}.
    if (!p.empty() && !increasingOver(p, channels)) {
        // The straight line through the first and the last edge, if it increases in doubles.
        p = {edges.front(), (edges.back() - edges.front()) / static_cast<double>(channels)};
        if (!increasingOver(p, channels)) p.clear();
        warnings.push_back(
            p.empty()
                ? "EnergyBoundaryValues: no increasing polynomial fits them: no calibration"
                : "EnergyBoundaryValues: no increasing quadratic fits them; the straight line "
                  "through the first and the last is used");
        return p;
    }
    if (p.empty()) return p;
    // The tolerance is 1% of the linear coefficient, roughly one hundredth of a channel width:
    // with p[1] = 2 keV, a deviation over 0.02 keV is warned about, but the fit is still returned.
    if (worst > 0.01 * std::fabs(p[1]))
        warnings.push_back(
            "EnergyBoundaryValues do not follow a quadratic of the channel (largest deviation " +
            shortestNumber(worst) + " keV); the closest quadratic is used");
    return p;
}

void readStart(Spectrum& s, pugi::xml_node node)
{
    // A missing StartDateTime or StartTime leaves the start time as it was.
    if (!node) return;
    setStartTime(s, elementText(node));
}

void readRemarks(Spectrum& s, pugi::xml_node node)
{
    // Only direct Remark children count. The first remark starting "Title: " fills the title if
    // none is set yet; a later "Title: " remark, or one found after the title is set, is kept as a
    // plain remark with its prefix.
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || localName(c) != "Remark") continue;
        const std::string_view text = elementText(c);
        if (text.substr(0, 7) == "Title: " && s.title.empty()) {
            s.title = std::string(text.substr(7));
        } else if (!text.empty()) {
            s.remarks.emplace_back(text);
        }
    }
}

Spectrum readN42Of2012(pugi::xml_node root, const std::string& name)
{
    Spectrum s;
    s.format = "n42";
    // The maps are keyed by the id attribute; an element without one is stored under the empty
    // string, and a later element with the same id replaces an earlier one.
    std::map<std::string, pugi::xml_node> calibrations, detectors;
    std::vector<pugi::xml_node> spectra;
    forEachElement(root, [&](pugi::xml_node n) {
        const std::string_view local = localName(n);
        if (local == "EnergyCalibration") calibrations[n.attribute("id").value()] = n;
        if (local == "RadDetectorInformation") detectors[n.attribute("id").value()] = n;
        // Only a Spectrum directly inside a RadMeasurement is a measured spectrum; other elements
        // of that name elsewhere in the document are ignored.
        if (local == "Spectrum" && localName(n.parent()) == "RadMeasurement") spectra.push_back(n);
    });
    if (spectra.empty()) spectrumError(name, "no RadMeasurement/Spectrum element");
    if (spectra.size() > 1)
        s.warnings.push_back("the file holds " + std::to_string(spectra.size()) +
                             " spectra; the first (id \"" +
                             spectra.front().attribute("id").value() + "\") is read");
    const pugi::xml_node spectrum = spectra.front();
    const pugi::xml_node measurement = spectrum.parent();
    // Remarks are gathered from the document root, the measurement and then the spectrum, so a
    // "Title: " remark nearest the root wins the title.
    readRemarks(s, root);
    readRemarks(s, measurement);
    readRemarks(s, spectrum);
    readStart(s, childNamed(measurement, "StartDateTime"));
    if (auto real = childNamed(measurement, "RealTimeDuration"))
        s.realTime = durationOf(real, "RealTimeDuration", name);
    // The spectrum's own live time takes precedence over the one given for the whole measurement;
    // the real time is read only from the measurement.
    pugi::xml_node live = childNamed(spectrum, "LiveTimeDuration");
    if (!live) live = childNamed(measurement, "LiveTimeDuration");
    if (live) s.liveTime = durationOf(live, "LiveTimeDuration", name);
    const pugi::xml_node data = childNamed(spectrum, "ChannelData");
    if (!data) spectrumError(name, "the Spectrum element has no ChannelData");
    // Both spellings of the code switch on run decoding; any other value, including none, reads
    // each value as one channel.
    const std::string compression = data.attribute("compressionCode").value();
    s.counts =
        channelData(data, compression == "CountedZeroes" || compression == "CountedZeros", name);

    const std::string reference = spectrum.attribute("energyCalibrationReference").value();
    pugi::xml_node calibration;
    // An unknown or absent reference still finds the calibration when the file has exactly one;
    // with several and no match, the spectrum stays uncalibrated with a warning.
    if (auto found = calibrations.find(reference); found != calibrations.end()) {
        calibration = found->second;
    } else if (calibrations.size() == 1) {
        calibration = calibrations.begin()->second;
        if (!reference.empty())
            s.warnings.push_back("energyCalibrationReference \"" + reference +
                                 "\" names no EnergyCalibration; the only one in the file is used");
    } else if (!calibrations.empty()) {
        s.warnings.push_back("the spectrum names no EnergyCalibration of the file: no calibration");
    }
    if (calibration) {
        // The "No energy calibration" remark is the one n42Text writes beside its placeholder
        // coefficients 0 1 0, so a file written here without a calibration reads back without one
        // instead of as a channel-number scale.
        bool none = false;
        for (pugi::xml_node c = calibration.first_child(); c; c = c.next_sibling())
            if (localName(c) == "Remark" && elementText(c).substr(0, 21) == "No energy calibration")
                none = true;
        // CoefficientValues wins when both forms are present; boundaries are only fitted when
        // coefficients are absent.
        if (auto coefficients = childNamed(calibration, "CoefficientValues")) {
            s.calibration = numberList(coefficients, "CoefficientValues", name);
        } else if (auto boundaries = childNamed(calibration, "EnergyBoundaryValues")) {
            std::vector<double> edges;
            for (auto field : splitFields(boundaries.child_value(), " \t\r\n")) {
                double v = 0.0;
                if (!parseNumber(field, v))
                    spectrumError(name, "EnergyBoundaryValues: \"" +
                                            std::string(field.substr(0, 40)) +
                                            "\" is not a number");
                // The count is checked before each push, so a list that grows past the channel
                // limit is reported before it can take unbounded memory.
                if (edges.size() > maxSpectrumFileChannels)
                    spectrumError(name, "too many EnergyBoundaryValues");
                edges.push_back(v);
            }
            s.calibration = calibrationFromBoundaries(edges, s.warnings);
        }
        if (childNamed(calibration, "EnergyDeviationValues"))
            s.warnings.push_back(
                "the non-linearity correction (EnergyDeviationValues) is not applied");
        if (none) s.calibration.clear();
        if (!s.calibration.empty())
            s.calibrationNote = "N42: coefficients give the lower edge of channel i counted from 0";
    }
    // The detector name comes from the RadDetectorInformation the spectrum references; if that
    // element has no RadDetectorName, the null node's text is empty and so is the name.
    if (auto detector =
            detectors.find(spectrum.attribute("radDetectorInformationReference").value());
        detector != detectors.end())
        s.detectorName = std::string(elementText(childNamed(detector->second, "RadDetectorName")));
    return s;
}

/// The 2006 element `name` in the spectrum or, failing that, in the elements around it.
pugi::xml_node nearest(pugi::xml_node spectrum, std::string_view name)
{
    // The search checks the spectrum's own children first and then those of each ancestor in turn,
    // so a RealTime beside the Spectrum, or one level higher in its measurement, is found when the
    // Spectrum holds none.
    for (pugi::xml_node n = spectrum; n; n = n.parent())
        if (auto c = childNamed(n, name)) return c;
    return {};
}

Spectrum readN42Of2006(pugi::xml_node root, const std::string& name)
{
    Spectrum s;
    s.format = "n42";
    std::vector<pugi::xml_node> spectra;
    std::map<std::string, pugi::xml_node> calibrationsById;
    forEachElement(root, [&](pugi::xml_node n) {
        // Unlike the 2012 reader, any Spectrum element counts, whatever its parent.
        if (localName(n) == "Spectrum") spectra.push_back(n);
        if (localName(n) == "Calibration" && n.attribute("ID"))
            calibrationsById[n.attribute("ID").value()] = n;
    });
    if (spectra.empty()) spectrumError(name, "no Spectrum element");
    if (spectra.size() > 1)
        s.warnings.push_back("the file holds " + std::to_string(spectra.size()) +
                             " spectra; the first is read");
    const pugi::xml_node spectrum = spectra.front();
    readRemarks(s, spectrum);
    readStart(s, nearest(spectrum, "StartTime"));
    if (auto real = nearest(spectrum, "RealTime")) s.realTime = durationOf(real, "RealTime", name);
    if (auto live = nearest(spectrum, "LiveTime")) s.liveTime = durationOf(live, "LiveTime", name);
    pugi::xml_node data = childNamed(spectrum, "ChannelData");
    if (!data) spectrumError(name, "the Spectrum element has no ChannelData");
    // The compression attribute belongs to ChannelData, while the numbers may sit in a nested Data
    // element; the attribute is read before `data` is moved to that child.
    const std::string compression = data.attribute("Compression").value();
    if (auto inner = childNamed(data, "Data")) data = inner;
    s.counts =
        channelData(data, compression == "CountedZeroes" || compression == "CountedZeros", name);

    // Inline Calibration children come first, then those named in CalibrationIDs, in the order
    // listed; the first energy calibration among them decides the result.
    std::vector<pugi::xml_node> candidates;
    for (pugi::xml_node c = spectrum.first_child(); c; c = c.next_sibling())
        if (localName(c) == "Calibration") candidates.push_back(c);
    for (auto id : splitFields(spectrum.attribute("CalibrationIDs").value(), " \t"))
        if (auto found = calibrationsById.find(std::string(id)); found != calibrationsById.end())
            candidates.push_back(found->second);
    for (pugi::xml_node c : candidates) {
        const std::string type = c.attribute("Type").value();
        // A calibration with no Type is taken to be an energy calibration.
        if (!type.empty() && type != "Energy") continue;
        const pugi::xml_node equation = childNamed(c, "Equation");
        const std::string model = equation.attribute("Model").value();
        // An energy calibration that is not a polynomial, or has no Equation, ends the search with
        // no calibration rather than falling through to a later candidate.
        if (!equation || (!model.empty() && model != "Polynomial")) {
            s.warnings.push_back("an energy calibration of model \"" + model +
                                 "\" is not read: no calibration");
            break;
        }
        s.calibration = numberList(childNamed(equation, "Coefficients"), "Coefficients", name);
        const std::string units = c.attribute("EnergyUnits").value();
        // Coefficients are converted to keV: eV multiplies by 0.001, MeV by 1000, and any other or
        // missing unit is taken as keV.
        const double scale = units == "eV" ? 0.001 : units == "MeV" ? 1000.0 : 1.0;
        for (double& v : s.calibration) v *= scale;
        s.calibrationNote =
            "N42-2006: polynomial read as the lower edge of channel i counted from 0 (the 2006 "
            "standard does not say which point of the channel it gives)";
        break;
    }
    return s;
}

// Apostrophes are not escaped; the output only goes into element text and double-quoted attribute
// values, where they need no escaping.
std::string escapeXml(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Control characters other than tab and line ends are not allowed in XML 1.0.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') out += c;
        }
    }
    return out;
}

/// A number as xsd:double allows it: whole numbers (counts, most times) written out in full,
/// others in the shortest form that reads back the same (an exponent is allowed there), and
/// the schema's own spellings for what is not a number.
std::string schemaDouble(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0.0 ? "INF" : "-INF";
    // Below 1e15 the whole value fits a long long exactly, so counts such as 12.0 are written "12"
    // instead of in exponent form.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    return shortestNumber(value);
}

/// An xsd:duration in seconds. Its seconds are a decimal number, not one with an exponent
/// ("PT500000S", not "PT5e+05S", which schema-checking readers refuse): the shortest decimal
/// that reads back as the same value. Only a time beyond any measurement (over 64 digits, which
/// no reader takes as a decimal) keeps its exponent.
std::string duration(double seconds)
{
    // The fixed format without a precision gives the shortest decimal that reads back exactly:
    // 500000 becomes "PT500000S" and 849.51 becomes "PT849.51S". Text longer than 64 characters
    // makes to_chars fail, and the exponent form is used instead.
    std::array<char, 64> text{};
    const auto [end, ec] =
        std::to_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
    if (ec != std::errc()) return "PT" + shortestNumber(seconds) + "S";
    return "PT" + std::string(text.data(), end) + "S";
}

/// The start time as xsd:dateTime: a date alone gets midnight.
std::string xsdDateTime(const std::string& start)
{
    // Only a string of exactly ten characters, a date alone, gets "T00:00:00" appended; anything
    // else is written unchanged.
    return start.size() == 10 ? start + "T00:00:00" : start;
}

}  // namespace

Spectrum readN42(std::string_view bytes, const std::string& name)
{
    // N42 needs no document type; an internal subset is where entity bombs live.
    const std::size_t doctype = bytes.find("<!DOCTYPE");
    // An internal subset is detected when a '[' comes before the first '>' after "<!DOCTYPE"; if
    // no '>' follows at all, any later '[' counts.
    if (doctype != std::string_view::npos && bytes.find('[', doctype) < bytes.find('>', doctype))
        spectrumError(
            name,
            "the XML document declares entities (a DOCTYPE with an internal subset); N42 files "
            "need none, and such files are not read");
    // Every element costs pugixml some 50 bytes: a file of millions of empty elements would take
    // gigabytes. An N42 file holds its channels in one element; a million elements is plenty.
    constexpr std::size_t maxElements = 1000000;
    // Every '<' byte is counted, including end tags, comments and declarations, so the count is an
    // upper bound on the number of elements and stays cheap before any parsing.
    if (static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '<')) > maxElements)
        spectrumError(
            name,
            "more than " + std::to_string(maxElements) +
                " XML elements; an N42 spectrum file needs far fewer, and such files are not read");
    pugi::xml_document document;
    // Default parsing expands only the five predefined entities and character references.
    const pugi::xml_parse_result parsed =
        document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed)
        spectrumError(name, std::string("not well-formed XML: ") + parsed.description() +
                                " at byte " + std::to_string(parsed.offset));
    pugi::xml_node root2012, root2006;
    // The whole document is searched, so the root element may sit inside a wrapper; if both
    // layouts appear, the 2012 one is read.
    forEachElement(document, [&](pugi::xml_node n) {
        if (!root2012 && localName(n) == "RadInstrumentData") root2012 = n;
        if (!root2006 && localName(n) == "N42InstrumentData") root2006 = n;
    });
    if (root2012) return readN42Of2012(root2012, name);
    if (root2006) return readN42Of2006(root2006, name);
    spectrumError(name, "an XML document without a RadInstrumentData (N42-2012) or "
                        "N42InstrumentData (N42-2006) element");
}

std::string n42Text(const Spectrum& s)
{
    // A simulation of this program is labelled with alpha detector codes; any other source is
    // written as a foreground measurement from an unknown instrument, named after its format.
    const bool alpha = s.format == "alphasim";
    std::string x;
    x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<RadInstrumentData xmlns=\"http://physics.nist.gov/N42/2011/N42\"\n"
         "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
         "    xsi:schemaLocation=\"http://physics.nist.gov/N42/2011/N42 "
         "http://physics.nist.gov/N42/2011/n42.xsd\">\n";
    x += "  <RadInstrumentDataCreatorName>alphasim</RadInstrumentDataCreatorName>\n";
    x += "  <RadInstrumentInformation id=\"instrument\">\n";
    x += "    <RadInstrumentManufacturerName>Unknown</RadInstrumentManufacturerName>\n";
    x += std::string("    <RadInstrumentModelName>") +
         (alpha ? "alphasim Monte Carlo simulation"
                : "Unknown (converted from a ." + escapeXml(s.format) + " file)") +
         "</RadInstrumentModelName>\n";
    x += "    <RadInstrumentClassCode>Other</RadInstrumentClassCode>\n";
    x += "    <RadInstrumentVersion>\n";
    x += "      <RadInstrumentComponentName>Software</RadInstrumentComponentName>\n";
#ifdef ALPHASIM_VERSION
    x += "      <RadInstrumentComponentVersion>alphasim " ALPHASIM_VERSION
         "</RadInstrumentComponentVersion>\n";
#else
    x += "      <RadInstrumentComponentVersion>alphasim</RadInstrumentComponentVersion>\n";
#endif
    x += "    </RadInstrumentVersion>\n";
    x += "  </RadInstrumentInformation>\n";
    x += "  <RadDetectorInformation id=\"detector\">\n";
    if (!s.detectorName.empty())
        x += "    <RadDetectorName>" + escapeXml(s.detectorName) + "</RadDetectorName>\n";
    x += std::string("    <RadDetectorCategoryCode>") + (alpha ? "Alpha" : "Other") +
         "</RadDetectorCategoryCode>\n";
    x += "    <RadDetectorKindCode>Other</RadDetectorKindCode>\n";
    if (alpha)
        x += "    <RadDetectorDescription>silicon detector (simulated)</RadDetectorDescription>\n";
    x += "  </RadDetectorInformation>\n";

    x += "  <EnergyCalibration id=\"energyCalibration\">\n";
    x += "    <Remark>Energy (keV) = c0 + c1*C + c2*C^2 with C the channel position counted from "
         "0.0 at the lower "
         "edge of the first channel: channel k spans [E(k), E(k+1)).</Remark>\n";
    if (!s.calibrationNote.empty())
        x += "    <Remark>Source calibration: " + escapeXml(s.calibrationNote) + "</Remark>\n";
    // The schema wants coefficients, so an uncalibrated spectrum gets 0 1 0 (energy equals
    // channel), marked by the remark that readN42Of2012 recognises and discards again.
    if (s.calibration.empty()) {
        x += "    <Remark>No energy calibration: the coefficients 0 1 0 only number the "
             "channels.</Remark>\n";
        x += "    <CoefficientValues>0 1 0</CoefficientValues>\n";
    } else if (s.calibration.size() <= 3) {
        // One or two coefficients are padded with zeros: {a, b} is written as "a b 0".
        std::vector<double> c = s.calibration;
        c.resize(3, 0.0);
        x += "    <CoefficientValues>" + schemaDouble(c[0]) + " " + schemaDouble(c[1]) + " " +
             schemaDouble(c[2]) + "</CoefficientValues>\n";
    } else {  // beyond a quadratic: the schema's three coefficients cannot hold it
        // A polynomial beyond a quadratic is written as N + 1 edges, the lower edge of each
        // channel and the upper edge of the last; reading it back fits a quadratic to them, so
        // higher terms come back only approximately.
        x += "    <EnergyBoundaryValues>";
        for (std::size_t k = 0; k <= s.counts.size(); ++k) {
            if (k > 0) x += ' ';
            x += schemaDouble(channelLowerEdgeKeV(s, static_cast<double>(k)));
        }
        x += "</EnergyBoundaryValues>\n";
    }
    x += "  </EnergyCalibration>\n";

    x += "  <RadMeasurement id=\"measurement\">\n";
    // Remarks go in the measurement and the title in the spectrum as "Title: ...", the places
    // readRemarks looks, so both survive a write and read.
    for (const auto& remark : s.remarks) x += "    <Remark>" + escapeXml(remark) + "</Remark>\n";
    x += std::string("    <MeasurementClassCode>") + (alpha ? "NotSpecified" : "Foreground") +
         "</MeasurementClassCode>\n";
    if (!s.startTime.empty())
        x += "    <StartDateTime>" + escapeXml(xsdDateTime(s.startTime)) + "</StartDateTime>\n";
    if (s.realTime) x += "    <RealTimeDuration>" + duration(*s.realTime) + "</RealTimeDuration>\n";
    // The fixed ids tie the spectrum to the single calibration and detector written above;
    // readN42Of2012 resolves them through these references.
    x += "    <Spectrum id=\"spectrum\" energyCalibrationReference=\"energyCalibration\" "
         "radDetectorInformationReference=\"detector\">\n";
    if (!s.title.empty()) x += "      <Remark>Title: " + escapeXml(s.title) + "</Remark>\n";
    if (s.liveTime)
        x += "      <LiveTimeDuration>" + duration(*s.liveTime) + "</LiveTimeDuration>\n";
    x += "      <ChannelData compressionCode=\"CountedZeroes\">";
    std::size_t onLine = 0;
    for (std::size_t k = 0; k < s.counts.size();) {
        std::string item;
        // Every zero run, even of length one, is written as "0 <run>": counts 4, 0, 0, 0, 9 become
        // "4 0 3 9", which channelData expands back to the same five channels.
        if (s.counts[k] == 0.0) {
            std::size_t run = 0;
            while (k < s.counts.size() && s.counts[k] == 0.0) ++run, ++k;
            item = "0 " + std::to_string(run);
        } else {
            item = schemaDouble(s.counts[k]);
            ++k;
        }
        // Items go ten to a line, each line indented; a zero run counts as one item.
        x += (onLine == 0 ? "\n        " : " ") + item;
        onLine = (onLine + 1) % 10;
    }
    x += "\n      </ChannelData>\n";
    x += "    </Spectrum>\n";
    x += "  </RadMeasurement>\n";
    x += "</RadInstrumentData>\n";
    return x;
}
