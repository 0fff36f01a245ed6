// fit_errors.h: the fit's one error type for what the simulation's readers and checks stop.
#pragma once

#include <string>

#include "common/stop.h"
#include "fitting/fit_config.h"

/// Runs `body` with fatal stops of the simulation's code turned into FitError, prefixed with
/// `what` ("deck", "simulation").
template <typename Body> auto stopsAsFitError(const std::string& what, Body body)
{
    try {
        return body();
    } catch (const RunError& stop) {
        throw FitError(what + ": " +
                       (stop.text.empty() ? std::string("the run stopped") : stop.text));
    }
}
