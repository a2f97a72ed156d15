// The folder scan: which of the manifest's files are already right in the game folder. A quick check
// decides from size and modification time wherever the hash cache still describes a file; the rest is
// hashed, four files at a time on the blocking pool, with "scan" progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/errors.hpp"
#include "app/runtime.hpp"
#include "app/app_handle.hpp"
#include "app/state.hpp"
#include "platform/game_dir.hpp"
#include "update/folder_stamps.hpp"
#include "update/install_state.hpp"
#include "update/manifest.hpp"
#include "update/progress.hpp"

namespace vl {

// The verified state of one file on disk, as hashed by the scan or written by an installer.
struct ScanRecord {
  std::string path;  // relative path as the manifest spells it
  ObjectHash hash;   // SHA-256 of the file (the manifest's content hash): kept as its digest, not as text
  uint64_t size = 0;
  uint64_t mtime = 0;  // nanoseconds since 1970 (mtime_ns)
  bool operator==(const ScanRecord&) const = default;
};

// A file the quick check could not decide.
struct HashJob {
  FileEntry entry;
  std::filesystem::path root;  // the game folder, which the file is read beneath
  std::filesystem::path full_path;
  uint64_t m = 0;  // the modification time the quick check saw
};

// The hash cache with a look at each of its paths, taken on the blocking pool while the manifest is still
// on its way: an unchanged installation is then decided from looks already taken. A path the path rules
// refuse is never looked at. The looks point into the cache's own nodes, so the two travel together.
class KnownFiles {
 public:
  KnownFiles() = default;
  KnownFiles(HashCache cache);  // no looks: every file is looked at when checked
  KnownFiles(KnownFiles&&) noexcept = default;
  KnownFiles& operator=(KnownFiles&&) noexcept = default;
  KnownFiles(const KnownFiles&) = delete;
  KnownFiles& operator=(const KnownFiles&) = delete;

  // Looks at every cached path beneath `root`, a few threads side by side. A set `stop` ends the looking
  // early; the paths not reached are looked at when checked.
  static KnownFiles look(const std::filesystem::path& root, HashCache cache, const std::atomic<bool>* stop = nullptr);

  // Kept small: a large game has a look for each of hundreds of thousands of files.
  struct Look {
    std::string_view path;
    const CacheEntry* entry = nullptr;
    uint64_t size = 0;
    uint64_t mtime_ns = 0;
    platform::EntryMeta::Kind kind = platform::EntryMeta::Kind::Other;
    bool accepted = false;   // the path rules took the path (known once looked at)
    bool looked = false;     // false: not reached before a stop
    bool found = false;      // false: the look failed (missing, or not reachable)
    bool has_mtime = false;  // false: the time did not fit
    // What the look saw, as far as the quick check asks (none when it failed).
    std::optional<platform::EntryMeta> meta() const;
  };
  // The cached path `p`, or null when the cache does not hold it.
  const Look* find(std::string_view p) const;
  // The same, trying the path after the one last found first: a manifest lists its files in the cache's
  // order, and that next path is then found without hashing or a jump through the table. `next` is 0 at
  // the start and is kept between calls.
  const Look* find_next(std::string_view p, size_t& next) const;
  bool has_looks() const { return !slots_.empty(); }

  // Takes back the looks in every folder that may hold other entries now than when its files were looked
  // at (see changed_since): those files are looked at again when checked. Answers how many folders so.
  size_t forget_changed(const platform::GameDir& dir, uint64_t since);

  const HashCache& cache() const { return cache_; }
  // The cache, taken out; the looks go with it.
  HashCache take_cache() &&;

 private:
  HashCache cache_;
  std::vector<Look> looks_;           // in the cache's order
  std::vector<uint32_t> slots_;       // open addressing over looks_: index + 1, 0 for an empty slot
  std::vector<FolderStamp> folders_;  // the folders looked in, each as it was before its files were
};

struct QuickCheckResult {
  std::vector<FileEntry> to_fetch;
  std::vector<HashJob> jobs;
  HashCache cache;  // handed back unchanged
};

// One blocking job over every entry, in manifest order. Fails only on a path the path rules refuse.
// With `full` the cache is not consulted.
// With `full` the cache is not consulted; looks it carries are used all the same.
Result<QuickCheckResult> quick_check_task(const std::filesystem::path& root, const std::vector<FileEntry>& entries,
                                          KnownFiles known, bool full);

struct HashCheckResult {
  FileEntry entry;
  uint64_t m = 0;
  Sha256Digest digest{};
};

// One blocking job: hashes the job's file, counting every chunk into the counters' bytes and then one
// file. A set cancel flag fails it with "cancelled" before the file is opened.
Result<HashCheckResult> hash_check_task(const HashJob& job, const std::atomic<bool>& cancel,
                                        ProgressCounters& counters);

struct FileDigest {
  uint64_t bytes = 0;
  Sha256Digest digest{};
  std::string hex;  // the digest in lower case
};

// Reads the file in 1 MiB chunks; `counter`, when given, grows by each chunk right after it is read.
// The error is the operating system's error number.
std::expected<FileDigest, int> sha256_file(const std::filesystem::path& path, std::atomic<uint64_t>* counter = nullptr);

inline constexpr size_t kHashJobsAtOnce = 4;

struct ScanResult {
  std::vector<FileEntry> to_fetch;  // the quick check's entries first, then hash mismatches
  HashCache cache;                  // with every hashed file set
  bool cache_changed = false;       // some file was hashed (else the cache is the one handed in)
};

// The hash scan over the quick check's jobs: progress phase "scan" (none when there are no jobs), results
// merged in the order the jobs finish, the first error in that order failing the whole scan.
Task<Result<ScanResult>> hash_scan(std::shared_ptr<AppHandle> app, QuickCheckResult quick,
                                   std::shared_ptr<std::atomic<bool>> cancel);

// Both steps in order, as the check runs them. `entries` is read while the task runs: the caller keeps it
// alive until the task ends (a 100,000-entry copy would cost more than the quick check itself).
Task<Result<ScanResult>> scan_folder(std::shared_ptr<AppHandle> app, std::filesystem::path root,
                                     const std::vector<FileEntry>& entries, KnownFiles known, bool full,
                                     std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace vl
