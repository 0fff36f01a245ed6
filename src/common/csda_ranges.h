// csda_ranges.h: the tables of the CSDA range that --range-tables crosses slabs with, one per
// material the alpha can cross. Built once before the decays (on every rank of a parallel job,
// from the run's own records) and only read while they run.
#pragma once

#include <vector>

/// What a material's table holds.
enum class RangeTableKind {
    none,       // no table: the material is crossed in integration steps
    lossless,   // no element of the material stops an alpha: crossing it costs nothing
    tabulated,  // `range` holds R(E) on the energy grid of transport/range_tables.h
};

/// The CSDA range of an alpha in one material: range[k] (um) at the k-th energy of the grid,
/// from the absorption cut-off (range 0) upwards.
struct RangeTable {
    RangeTableKind kind = RangeTableKind::none;
    std::vector<float> range;

    bool operator==(const RangeTable&) const = default;
};

/// The range tables of a run: one per slab the decay loop crosses.
struct RangeTables {
    bool built = false;  // the decay loop takes the energy loss from these tables
    RangeTable particle;
    RangeTable source;
    std::vector<RangeTable> layers;  // one per absorbing layer, in the order of the deck
    RangeTable deadLayer;            // the detector element over its dead layer

    bool operator==(const RangeTables&) const = default;
};
