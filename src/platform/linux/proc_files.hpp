// What the process handle, the process readers and the program watch share: the system's process files,
// each read with one descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vl::platform::procfs {

// A descriptor tied to one process (-1 when it cannot be opened): it stays that process's even after its
// number is reused.
int open_pidfd(uint32_t pid);
// What an open descriptor reads, up to `limit` bytes and a little past; closes it. Empty when it is not open.
std::string read_and_close(int fd, size_t limit);
// A small /proc file read whole with one descriptor; empty when it cannot be read.
std::string read_small(const char* path);
// A file of one process's folder under `proc`.
std::string proc_file(const std::filesystem::path& proc, uint32_t pid, const char* name);
// A process's arguments, each a word; empty when they cannot be read.
std::vector<std::string> cmdline_words(uint32_t pid, const std::filesystem::path& proc);
// A process's parent; nothing when it cannot be read.
std::optional<uint32_t> parent_of(uint32_t pid, const std::filesystem::path& proc);

}  // namespace vl::platform::procfs
