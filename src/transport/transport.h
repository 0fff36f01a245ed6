// transport.h: what the transports of alpha particles, electrons and photons share.
#pragma once

#include "common/decay.h"

constexpr float cutoffEnergy = 10.0f;  // keV; at or below it the alpha counts as absorbed
