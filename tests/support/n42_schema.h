// n42_schema.h: the lexical forms the N42 schema's simple types allow, checked on a document's
// durations and number lists.
#pragma once

#include <string>
#include <vector>

/// The values of `xml` that their schema type refuses, each as "Element: value": every
/// *Duration element must be an xsd:duration without exponent, and every number of
/// CoefficientValues, EnergyBoundaryValues and ChannelData an xsd:double. Empty when all pass.
std::vector<std::string> n42SchemaViolations(const std::string& xml);
