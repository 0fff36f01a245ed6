// output_file.cpp: creating and closing the result files.
#include "output/output_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/data_files.h"
#include "common/stop.h"

// The returned path is where createOutputFile and closeOutputFile below put each result file.
std::filesystem::path outputPath(const std::filesystem::path& folder, std::string_view name)
{
    return pathIn(folder, name);
}

std::FILE* createOutputFile(const std::filesystem::path& path)
{
    // Mode "w" empties an existing file of the same name before writing.
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        stopRun("ERROR: cannot create file " + path.string() + ": " + std::strerror(errno));
    }
    return file;
}

void closeOutputFile(std::FILE* file, const std::filesystem::path& path)
{
    // The error flag and errno are read before fclose, since the stream cannot be queried once
    // closed and fclose may change errno; a write error reports the saved value, a failed close
    // its own.
    const bool failed = std::ferror(file) != 0;
    const int saved = errno;
    if (std::fclose(file) != 0 || failed) {
        stopRun("ERROR: cannot write file " + path.string() + ": " +
                std::strerror(failed ? saved : errno));
    }
}
