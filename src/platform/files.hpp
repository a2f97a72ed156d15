// File-system operations the launcher needs beyond plain reading and writing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl::platform {

// A whole regular file of at most `max` bytes (read_bounds.hpp names the bounds). Errors are the system's
// error numbers: a larger file is not read (EFBIG), and anything but a regular file (a pipe, a device, a
// folder) is refused without waiting on it (EINVAL, EISDIR).
std::expected<std::string, int> read_file(const std::filesystem::path& p, uint64_t max);
bool is_absolute_path(std::string_view p);
bool is_directory(std::string_view p);
// Writes a whole file in place (created or truncated). The error is the system's error number.
std::expected<void, int> write_file(const std::filesystem::path& p, std::string_view bytes);
// Writes a whole file through a sibling named like it with the extension `tmp_ext` (e.g. "tmp"), which
// then replaces it by a rename, so a reader sees the old file or the new one, never a part. The sibling is
// flushed to the disk before the rename and the folder after it, so a crash or a power cut leaves one of
// the two whole; a full disk fails the write and leaves the old file as it was. A file that existed keeps
// its permission bits. Callers in one process replacing the same file take turns.
std::expected<void, int> write_file_replacing(const std::filesystem::path& p, std::string_view bytes,
                                              std::string_view tmp_ext = "tmp");

// Writes a new file in `dir` that only the current user can read, under a fresh name that begins with
// `prefix`; never opens an existing name, so a link planted in a shared folder is never written through.
// Answers the file's path; removing it is the caller's.
std::expected<std::filesystem::path, int> write_private_temp_file(const std::filesystem::path& dir,
                                                                  std::string_view prefix, std::string_view bytes);

// Deletes a file; failures (missing, refused, in use) are the caller's to ignore or report.
std::expected<void, int> remove_file(const std::filesystem::path& p);
// What one look at a path (links not followed) tells: whether it is a regular file, its size and its
// last-write time in nanoseconds since 1970 (0 before 1970; nothing when the time does not fit).
struct FileMeta {
  bool regular = false;
  uint64_t size = 0;
  std::optional<uint64_t> mtime_ns;
};
std::optional<FileMeta> file_meta(const std::filesystem::path& p);

// The running program's own path, when the system tells it.
std::optional<std::filesystem::path> executable_path();

}  // namespace vl::platform
