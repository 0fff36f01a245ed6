// field_meaning.h: what a value the fit may change is, in words and with its unit, for the
// tables a fit prints ("M14.2  source thickness (um)").
#pragma once

#include <string>

/// What field `field` (from 1) of deck record `record` ("M14") holds, with its unit:
/// "source thickness (um)"; empty for a field that holds no real number.
std::string fieldMeaning(const std::string& record, int field);
/// The same for a detector-file value by its name ("detDeadLayer": "dead layer (um)").
std::string detectorValueMeaning(const std::string& name);
