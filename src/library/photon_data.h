// photon_data.h: reading the photoelectric attenuation of the detector element
// (photoelAttData.dat).
#pragma once

#include <string>

#include "common/console.h"
#include "common/decay_data.h"

constexpr const char* photoelectricFileName = "photoelAttData.dat";

/// One pass of the photoelectric reader. The first pass stops at the header of element `z` and
/// leaves its row count in `table.rowCount` (the rows are not read; 0 when no block is the
/// element's); the second pass reads the rows of that block into `table.rows`, growing it row by
/// row, and sets `tabulated`. Each pass opens the file at `path` afresh. A file that cannot be
/// opened writes IERR 137 to `console`; a value that cannot be read, or a block whose count runs
/// past the end of the file (after a line naming the block), writes IERR 138; both leave
/// `tabulated` false.
enum class PhotoelectricPass { findBlock, readRows };
void readPhotoelectricFile(const std::string& path, int z, PhotoelectricTable& table,
                           PhotoelectricPass pass, const LineSink& console);

/// Loads the table of element `z` from the file at `path` with the two passes, sizing the table
/// in between, and says on `console` which photoelectric model the run uses.
void loadPhotoelectricData(const std::string& path, int z, PhotoelectricTable& table,
                           const LineSink& console);
/// The same with photoelAttData.dat of the working directory (or the installed data folder).
void loadPhotoelectricData(int z, PhotoelectricTable& table, const LineSink& console);
