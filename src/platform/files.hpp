// File-system operations the launcher needs beyond plain reading and writing.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl::platform {

// Errors are the system's error numbers.
std::expected<std::string, int> read_file(const std::filesystem::path& p);
bool is_absolute_path(std::string_view p);
bool is_directory(std::string_view p);
// Deletes a file; failures (missing, refused, in use) are the caller's to ignore or report.
std::expected<void, int> remove_file(const std::filesystem::path& p);
// The running program's own path, when the system tells it.
std::optional<std::filesystem::path> executable_path();

}  // namespace vl::platform
