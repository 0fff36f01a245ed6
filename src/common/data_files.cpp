// data_files.cpp: where the physics data files are found.
#include "common/data_files.h"

#include <system_error>

namespace fs = std::filesystem;

fs::path pathIn(const fs::path& folder, std::string_view name)
{
    const fs::path file(name);
    // An absolute name overrides the folder, and an empty name is returned empty.
    if (folder.empty() || name.empty() || file.is_absolute()) return file;
    return folder / file;
}

std::string installedDataFolder()
{
    std::error_code ec;
    // If the link cannot be read, the folder is empty and locateDataFile skips it. For an
    // executable at /usr/bin/x the folder is /usr/share/alphasim.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path().parent_path() / "share" / "alphasim").string();
}

std::string sourceDataFolder()
{
#ifdef ALPHASIM_SOURCE_DATA_DIR
    return ALPHASIM_SOURCE_DATA_DIR;
#else
    return {};
#endif
}

std::string locateDataFile(std::string_view name, const LineSink& console)
{
    return locateDataFile(name, {}, {}, console);
}

std::string locateDataFile(std::string_view name, const fs::path& folder,
                           const fs::path& dataFolder, const LineSink& console)
{
    std::error_code ec;
    const fs::path here = pathIn(folder, name);
    // The error_code overload does not throw. A missing or unreachable path simply counts as not a
    // file.
    if (fs::is_regular_file(here, ec)) return here.string();
    // Folders are searched in order: the given data folder, the installed one, then the source
    // tree's. Empty entries are skipped.
    for (const std::string& candidateFolder :
         {dataFolder.string(), installedDataFolder(), sourceDataFolder()}) {
        if (candidateFolder.empty()) continue;
        fs::path candidate = fs::path(candidateFolder) / name;
        if (fs::is_regular_file(candidate, ec)) {
            // The message names the run's folder, or "the working directory" when there is none.
            const std::string where =
                folder.empty() ? std::string("the working directory") : folder.string();
            writeLine(console, std::string("Using ") + candidate.string() + " (no " +
                                   std::string(name) + " in " + where + ")");
            return candidate.string();
        }
    }
    // The path in the run's folder is returned, so the caller's open fails there and reports that
    // name.
    return here.string();
}
