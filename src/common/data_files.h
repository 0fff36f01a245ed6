// data_files.h: where the physics data files (stopping.dat, photoelAttData.dat) are found.
#pragma once

#include <string>
#include <string_view>

#include "common/console.h"

/// Path of the data file `name`: the working directory's when it is there (as always), else
/// the installed data folder (<executable folder>/../share/alphasim), else the source tree's
/// data/ folder (a build tree). When the file is not in the working directory a line saying
/// which file is used goes to `console`. Returns `name` itself when no folder has it, so that
/// the caller's open fails and reports it as usual.
std::string locateDataFile(std::string_view name, const LineSink& console);

/// The candidate folders after the working directory, in the order they are searched.
std::string installedDataFolder();
std::string sourceDataFolder();
