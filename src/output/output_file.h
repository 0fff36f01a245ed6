// output_file.h: creating and closing the result files, with a stop that names the file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

/// `folder`/`name`, or `name` alone in the working directory when `folder` is empty.
std::filesystem::path outputPath(const std::filesystem::path& folder, std::string_view name);
/// Creates or replaces the file; a failure ends the run naming the file and the reason.
std::FILE* createOutputFile(const std::filesystem::path& path);
/// Closes the file; a write error found on the way ends the run naming the file.
void closeOutputFile(std::FILE* file, const std::filesystem::path& path);
