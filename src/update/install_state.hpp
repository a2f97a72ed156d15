// What the update engine remembers about the game folder between runs: the install state ("state.json")
// and the hash cache ("cache.json"), both in the launcher data folder. Reading never fails (a missing or
// damaged file is the default, whole); writing replaces the file through a "tmp" sibling and a rename,
// so a reader sees the old or the new file, never a mixture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/errors.hpp"
#include "util/big_buffer.hpp"
#include "util/json.hpp"

namespace vl {

struct LocalState {
  std::optional<std::string> version;  // the manifest version the folder was last brought to
  uint64_t seq = 0;                    // that manifest's sequence number
  bool installed = false;              // a complete installation was finished
  bool operator==(const LocalState&) const = default;
};

struct CacheEntry {
  uint64_t s = 0;     // size when hashed or written
  uint64_t m = 0;     // last-write time then, nanoseconds since 1970 (see mtime_ns)
  std::string h;      // SHA-256, lower-case hexadecimal
  bool operator==(const CacheEntry&) const = default;
};

// Keyed by the manifest's own spelling of the relative path.
using HashCache = std::map<std::string, CacheEntry>;

// The files of the data folder of the game folder `root`, reached beneath it and never through a link (a
// link at either file, or at a folder above it, reads as a missing file and is replaced by the write).
LocalState read_state_file(const std::filesystem::path& root);
Result<void> write_state_file(const std::filesystem::path& root, const LocalState& state);
HashCache read_cache_file(const std::filesystem::path& root);
Result<void> write_cache_file(const std::filesystem::path& root, const HashCache& cache);
// The compact text write_cache_file writes: the record writer's text, byte for byte, built in one pass
// (a large game's cache holds 100,000 entries).
BigString cache_text(const HashCache& cache);

// The cache's `m` for a last-write time: nanoseconds since 1970-01-01 UTC, 0 for anything earlier. The
// scan and the installers both derive it here, since cache hits compare it for exact equality.
uint64_t mtime_ns(std::filesystem::file_time_type t);

}  // namespace vl

namespace vl::json {
template <>
struct Record<LocalState> {
  static constexpr std::string_view name = "LocalState";
  static constexpr auto fields = std::make_tuple(opt("version", &LocalState::version), opt("seq", &LocalState::seq),
                                                 opt("installed", &LocalState::installed));
};
template <>
struct Record<CacheEntry> {
  static constexpr std::string_view name = "CacheEntry";
  static constexpr auto fields =
      std::make_tuple(req("s", &CacheEntry::s), req("m", &CacheEntry::m), req("h", &CacheEntry::h));
};
}  // namespace vl::json
