// data_files.h: where the physics data files (stopping.dat, photoelAttData.dat) are found, and
// the path of a file a run names in its folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/console.h"

/// The path of the file `name` as a program run in `folder` opens it: `name` itself for an empty
/// folder (the working directory), an empty name or an absolute one.
std::filesystem::path pathIn(const std::filesystem::path& folder, std::string_view name);

/// Path of the data file `name`: the working directory's when it is there (as always), else
/// the installed data folder (<executable folder>/../share/alphasim), else the source tree's
/// data/ folder (a build tree). When the file is not in the working directory a line saying
/// which file is used goes to `console`. Returns `name` itself when no folder has it, so that
/// the caller's open fails and reports it as usual.
std::string locateDataFile(std::string_view name, const LineSink& console);
/// The same with the run's folder `folder` in place of the working directory (empty: the working
/// directory), and `dataFolder` (empty: none) searched before the installed data folder.
std::string locateDataFile(std::string_view name, const std::filesystem::path& folder,
                           const std::filesystem::path& dataFolder, const LineSink& console);

/// The candidate folders after the working directory, in the order they are searched.
std::string installedDataFolder();
std::string sourceDataFolder();
