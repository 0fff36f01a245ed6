// decay_correction.h: from the activity a count measures to the activity at a reference date,
// each nuclide with its own half-life, and how much those factors move with the half-life.
// A nuclide decays as itself alone: no daughter grows in.
#pragma once

/// Decay constant (1/s) of a half-life (s): ln 2 / T.
double decayConstant(double halfLife);

/// The activity at the reference date over the mean activity during a count that starts
/// `elapsed` s after it and lasts `realTime` s: exp(lambda elapsed) lambda t / (1 - exp(-lambda
/// t)). The second factor is the count's own decay: what it measures is the mean over the count,
/// which lies below the activity at its start. 1 for a count of no length at the reference.
double countDecayFactor(double halfLife, double elapsed, double realTime);

/// d ln(countDecayFactor) / d ln(halfLife): the relative change of the factor per relative
/// change of the half-life, -(lambda elapsed + 1 - x / (exp(x) - 1)) with x = lambda t. Times
/// the half-life's relative uncertainty it is the factor's.
double countDecayHalfLifeSensitivity(double halfLife, double elapsed, double realTime);

/// The share of an activity left after `elapsed` s: exp(-lambda elapsed) (above 1 when elapsed
/// is negative: the activity before).
double decayedFraction(double halfLife, double elapsed);
/// d ln(decayedFraction) / d ln(halfLife) = lambda elapsed.
double decayedFractionHalfLifeSensitivity(double halfLife, double elapsed);
