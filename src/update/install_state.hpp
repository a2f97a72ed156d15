// What the update engine remembers about the game folder between runs: the install state ("state.json")
// and the hash cache ("cache.json"), both in the launcher data folder. Reading never fails (a missing or
// damaged file is the default, whole); writing replaces the file through a "tmp" sibling and a rename,
// so a reader sees the old or the new file, never a mixture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>
#include <optional>
#include <string>

#include "app/errors.hpp"
#include "platform/game_dir.hpp"
#include "util/big_buffer.hpp"
#include "util/crypto.hpp"
#include "util/json.hpp"

namespace vl {

struct LocalState {
  std::optional<std::string> version;  // the manifest version the folder was last brought to
  uint64_t seq = 0;                    // that manifest's sequence number
  bool installed = false;              // a complete installation was finished
  bool operator==(const LocalState&) const = default;
};

struct CacheEntry {
  uint64_t s = 0;    // size when hashed or written
  uint64_t m = 0;    // last-write time then, nanoseconds since 1970 (see mtime_ns)
  Sha256Digest h{};  // SHA-256 of the content; "h" in the file, as lower-case hexadecimal
  bool operator==(const CacheEntry&) const = default;
};

// The hash cache, keyed by the manifest's own spelling of the relative path, in byte order of the paths
// (the order of cache.json). A large game's cache holds 100,000 entries and is read on every check, so it
// is kept flat: every path in one buffer, the entries in one sorted array beside it. Paths and entries do
// not move while the cache is not changed, also when the cache itself is moved.
class HashCache {
 public:
  struct Item {
    std::string path;
    CacheEntry entry;
  };
  struct Ref {
    std::string_view path;
    const CacheEntry& entry;
  };

  HashCache() = default;
  HashCache(std::initializer_list<std::pair<std::string_view, CacheEntry>> items);
  HashCache(HashCache&&) noexcept = default;
  HashCache& operator=(HashCache&&) noexcept = default;
  HashCache(const HashCache& o) = default;
  HashCache& operator=(const HashCache&) = default;

  size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  const CacheEntry* find(std::string_view path) const;
  bool contains(std::string_view path) const { return find(path) != nullptr; }

  // Sets each item's entry, a later item of one path winning over an earlier one.
  void assign_all(std::vector<Item> items);
  void insert_or_assign(std::string_view path, const CacheEntry& entry);
  // Drops the entries whose path `drop` is true for.
  template <class F>
  void erase_if(F drop) {
    std::erase_if(slots_, [&](const Slot& s) { return drop(path_of(s)); });
  }

  class iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = Ref;
    iterator() = default;
    iterator(const HashCache* c, size_t i) : c_(c), i_(i) {}
    Ref operator*() const { return Ref{c_->path_of(c_->slots_[i_]), c_->slots_[i_].entry}; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      auto t = *this;
      ++i_;
      return t;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const HashCache* c_ = nullptr;
    size_t i_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, slots_.size()}; }
  // The entry of a path held (std::out_of_range otherwise).
  const CacheEntry& at(std::string_view path) const;

  bool operator==(const HashCache& o) const;

  // Appends an entry whose path comes after every path held (the order of a file this program wrote).
  // False, and nothing added, when it does not.
  bool append_in_order(std::string_view path, const CacheEntry& entry);
  void reserve(size_t entries, size_t path_bytes);

 private:
  struct Slot {
    uint64_t off = 0;
    uint32_t len = 0;
    CacheEntry entry;
  };
  std::string_view path_of(const Slot& s) const { return {paths_.data() + s.off, s.len}; }
  size_t lower_bound(std::string_view path) const;
  void add_path(Slot& s, std::string_view path);

  std::vector<char> paths_;  // never small-buffer storage: views into it survive a move
  std::vector<Slot> slots_;  // ascending path order
};

// The files of the data folder of the game folder `root`, reached beneath it and never through a link (a
// link at either file, or at a folder above it, reads as a missing file and is replaced by the write).
LocalState read_state_file(const std::filesystem::path& root);
Result<void> write_state_file(const std::filesystem::path& root, const LocalState& state);
HashCache read_cache_file(const std::filesystem::path& root);
Result<void> write_cache_file(const std::filesystem::path& root, const HashCache& cache);
// The cache file as read, when it held the cache exactly as write_cache_file writes it: an unchanged
// cache need not be written again while that very file stands (a large game's cache is tens of megabytes).
struct CacheFileRead {
  HashCache cache;
  std::optional<platform::EntryMeta> as_written;  // the file read, when it held the written form
};
CacheFileRead read_cache_file_stamped(const std::filesystem::path& root);
// Whether the cache file is still the one `as_written` describes.
bool cache_file_is(const std::filesystem::path& root, const platform::EntryMeta& as_written);
// The compact text write_cache_file writes: the record writer's text, byte for byte, built in one pass
// (a large game's cache holds 100,000 entries).
BigString cache_text(const HashCache& cache);
// The cache a cache.json text holds, or none when it is no JSON object of entries. An entry whose "h" is
// not 64 lower-case hexadecimal digits (never written by this program) names no content and is left out.
std::optional<HashCache> parse_cache_text(std::string_view text);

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
}  // namespace vl::json
