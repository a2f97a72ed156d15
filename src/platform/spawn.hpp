// Starting another program that lives on by itself: nothing waits for it and no handle to it is kept.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vl::platform {

// Starts `exe` with `args` (the program's own path is passed first, as usual) in `working_folder`, in a
// session of its own, inheriting this process's environment. The error is the system's error number.
std::expected<void, int> spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                        const std::filesystem::path& working_folder);

}  // namespace vl::platform
