// data_files.cpp: where the physics data files are found.
#include "common/data_files.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string installedDataFolder()
{
    std::error_code ec;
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
    std::error_code ec;
    if (fs::is_regular_file(fs::path(name), ec)) return std::string(name);
    for (const std::string& folder : {installedDataFolder(), sourceDataFolder()}) {
        if (folder.empty()) continue;
        fs::path candidate = fs::path(folder) / name;
        if (fs::is_regular_file(candidate, ec)) {
            writeLine(console, std::string("Using ") + candidate.string() + " (no " +
                                   std::string(name) + " in the working directory)");
            return candidate.string();
        }
    }
    return std::string(name);
}
