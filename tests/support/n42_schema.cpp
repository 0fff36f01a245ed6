// n42_schema.cpp: the lexical spaces of xsd:duration and xsd:double, as regular expressions.
#include "support/n42_schema.h"

#include <regex>
#include <sstream>

std::vector<std::string> n42SchemaViolations(const std::string& xml)
{
    // After P the lookahead demands at least one part, so a lone "P" fails, and T must be followed
    // by a digit, so "PT" fails; only seconds take a fraction and nothing takes an exponent:
    // "PT12.5S" passes, "PT1E3S" does not.
    static const std::regex duration(
        R"(-?P(?!$)(\d+Y)?(\d+M)?(\d+D)?(T(?=\d)(\d+H)?(\d+M)?(\d+(\.\d+)?S)?)?)");
    static const std::regex number(R"([+-]?(\d+(\.\d*)?|\.\d+)([Ee][+-]?\d+)?|-?INF|NaN)");
    // The backreference makes the closing tag repeat the opening name; an opening tag with
    // attributes does not match this pattern and so is not checked.
    static const std::regex durationElement(R"(<(\w*Duration)>([^<]*)</\1>)");
    static const std::regex listElement(
        R"(<(CoefficientValues|EnergyBoundaryValues|ChannelData)[^>]*>([^<]*)</\1>)");
    std::vector<std::string> bad;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), durationElement);
         it != std::sregex_iterator(); ++it) {
        if (!std::regex_match((*it)[2].str(), duration))
            bad.push_back((*it)[1].str() + ": " + (*it)[2].str());
    }
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), listElement);
         it != std::sregex_iterator(); ++it) {
        // Values are split at any whitespace, so an empty list adds nothing.
        std::istringstream values((*it)[2].str());
        for (std::string value; values >> value;) {
            if (!std::regex_match(value, number)) bad.push_back((*it)[1].str() + ": " + value);
        }
    }
    return bad;
}
