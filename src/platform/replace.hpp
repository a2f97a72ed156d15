// What swapping a program file in place needs beyond plain file access: whether this user may change a
// folder's entries, and flushing a new file and its folder to the disk before and after it takes a
// program's place.
#pragma once

#include <expected>
#include <filesystem>

namespace vl::platform {

// This process may create, rename and delete entries in `folder` (by its effective user, and not on a
// read-only mount). False also when the folder cannot be looked at.
bool can_change_folder(const std::filesystem::path& folder);

// Flushes a file's content, or a folder's entries, to the disk. The error is the system's error number.
std::expected<void, int> sync_path(const std::filesystem::path& p);

}  // namespace vl::platform
