// lab_config.h: the keys of a fit's configuration that say what a lab reports: the sample, the
// dates, the tracers' certificates, the recovery a nuclide takes from another element's tracer,
// the coverage factor, ISO 11929's probabilities and the efficiency's uncertainty.
#pragma once

#include <string>
#include <toml++/toml.h>

#include "fitting/fit_config.h"

/// Reads the top-level key `key` into `c` when it is one of the report's keys; false when it is
/// not. `source` names the configuration in messages.
bool readLabKey(FitConfig& c, const std::string& key, const toml::node& node,
                const std::string& source);
/// The same for a key of a [[nuclide]] table; `where` names the table ("nuclide 2").
bool readLabNuclideKey(FitNuclide& n, const std::string& key, const toml::node& node,
                       const std::string& source, const std::string& where);
/// The checks across keys: a certificate's uncertainty and date on a tracer only, one tracer
/// per element, recovery_from naming a tracer of another element on a free nuclide whose
/// element has no tracer of its own.
void checkLabConfig(const FitConfig& c, const std::string& source);
