// Bounded reading of open files: the whole file only up to a size that fits its use, its last bytes, or
// all of it in pieces; and copying one file into another without holding it in memory. Files the game
// client writes can be of any size (a sparse file of many gigabytes costs it nothing), so no caller reads
// one whole without a bound. Errors are the system's error numbers; a file longer than the bound is EFBIG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "platform/game_dir.hpp"

namespace vl::platform {

inline constexpr uint64_t kNoBound = UINT64_MAX;

// The size of an open file (EISDIR for a folder).
std::expected<uint64_t, int> file_size(const FileHandle& f);

// The whole file from its start when it holds at most `max` bytes; EFBIG when it holds more (also when
// it grows past `max` while being read).
std::expected<std::string, int> read_bounded(const FileHandle& f, uint64_t max);

// The last `max` bytes of the file (all of it when it is smaller) and the file's size at the time.
struct FileTail {
  std::string bytes;
  uint64_t size = 0;
};
std::expected<FileTail, int> read_tail(const FileHandle& f, uint64_t max);

// The file from its start, handed to `sink` in pieces of at most `piece` bytes until the end or until
// `sink` answers false. The bytes handed over.
std::expected<uint64_t, int> read_pieces(const FileHandle& f, size_t piece,
                                         const std::function<bool(std::string_view)>& sink);

// Copies `from` whole into the empty file `to`, a piece at a time; the holes of `from` stay holes in `to`,
// so a sparse file takes no more room as a copy than it does itself. The bytes of the file copied.
std::expected<uint64_t, int> copy_file_sparse(const FileHandle& from, const FileHandle& to);

}  // namespace vl::platform
