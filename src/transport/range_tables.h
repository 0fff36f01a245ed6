// range_tables.h: energy loss across a slab from the CSDA range of the material,
// R(E) = integral from cutoffEnergy to E of dE' / S(E'), with S the stopping power of atten or
// compoundAtten. A slab of path L entered at energy E is left at R^-1(R(E) - L), and the alpha
// stops inside it when R(E) <= L. This is exact for the model's stopping power whatever the
// path, where the integration in steps is biased by about step / 2 times the change of S.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/csda_ranges.h"
#include "common/run_parameters.h"
#include "common/run_state.h"

// The energy grid of a table. Node k lies at the float whose bit pattern is that of
// cutoffEnergy plus k << rangeGridShift: 1024 nodes per octave, evenly spaced inside each
// octave (spacing between 1/2048 and 1/1024 of the energy). The interval of an energy is then
// read off its bits, and the place inside the interval is exact in float arithmetic.
constexpr int rangeGridShift = 13;  // 23 mantissa bits less 10 bits of octave subdivision
/// Tables end at cutoffEnergy * 2^16 (655 MeV) at most, whatever the run's lines.
constexpr std::size_t rangeTableMaxOctaves = 16;

/// Energy (keV) of node `k` of the grid.
float rangeNodeEnergy(std::size_t k);

/// The range table of `material` (stopping power from compoundAtten) on the grid from
/// cutoffEnergy to the first node at or above `topEnergy` (keV). A material whose elements
/// stop nothing gives a lossless table. A stopping power that is negative, not a number, or
/// zero at some energies only stops the run with a message naming `name`.
RangeTable materialRangeTable(const Material& material, float topEnergy, const std::string& name);

/// The same for one element with atten (the detector's dead layer; its multiplier, entry 10 of
/// `parameters`, scales the stopping power).
RangeTable elementRangeTable(int z, int a, const std::array<float, 12>& parameters, float topEnergy,
                             const std::string& name);

/// Makes run.rangeTables for the run's materials: the particle, the source layer when the
/// alphas cross it, every absorbing layer of positive thickness and the dead layer when there
/// is one, up to twice the highest alpha line energy (the straggling of the slabs can lift an
/// alpha above its line). Allocates; called once before the decays.
void buildRangeTables(RunState& run);

/// Highest energy (keV) the table reaches: 0 without a table, infinite when lossless.
float rangeTableTop(const RangeTable& table);

/// True when `table` can cross an alpha of `energy` keV (entering at most at its top).
bool coversEnergy(const RangeTable& table, float energy);

/// CSDA range (um) at `energy` (keV): 0 at or below cutoffEnergy. For a tabulated table that
/// covers the energy; linear between the nodes, so non-decreasing in `energy`.
float csdaRange(const RangeTable& table, float energy);

/// The energy (keV) whose range is `range` (um): the inverse of csdaRange, non-decreasing in
/// `range`; cutoffEnergy for a range of 0 or less, the table's top beyond its last node. The
/// crossing inverts the range interval by interval itself; the tests use this whole inverse to
/// check that it never falls across the nodes, which the crossing relies on.
float energyAtRange(const RangeTable& table, float range);

/// crossMaterial's contract from the table: the alpha that started with `e0` keV and has lost
/// `deltaE` keV so far crosses `path` um. Returns false when it stops inside the slab (its
/// energy is at or below cutoffEnergy, or not a number, on entry and the path is not empty, or
/// its range is at most the path); then `deltaE` is left as it was. Never lowers `deltaE` (an alpha
/// gains no energy). Draws nothing and allocates nothing. The table must cover the entry energy.
bool crossByRange(const RangeTable& table, float path, float e0, float& deltaE);
