// The folder scan: which of the manifest's files are already right in the game folder. A quick check
// decides from size and modification time wherever the hash cache still describes a file; the rest is
// hashed, four files at a time on the blocking pool, with "scan" progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/errors.hpp"
#include "app/runtime.hpp"
#include "app/app_handle.hpp"
#include "app/state.hpp"
#include "update/install_state.hpp"
#include "update/manifest.hpp"
#include "update/progress.hpp"

namespace vl {

// The verified state of one file on disk, as hashed by the scan or written by an installer.
struct ScanRecord {
  std::string path;    // relative path as the manifest spells it
  std::string hash;    // SHA-256, lower-case hexadecimal
  uint64_t size = 0;
  uint64_t mtime = 0;  // nanoseconds since 1970 (mtime_ns)
  bool operator==(const ScanRecord&) const = default;

  CacheEntry cache_entry() const { return CacheEntry{size, mtime, hash}; }
};

// A file the quick check could not decide.
struct HashJob {
  FileEntry entry;
  std::filesystem::path root;       // the game folder, which the file is read beneath
  std::filesystem::path full_path;
  uint64_t m = 0;  // the modification time the quick check saw
};

struct QuickCheckResult {
  std::vector<FileEntry> to_fetch;
  std::vector<HashJob> jobs;
  HashCache cache;  // handed back unchanged
};

// One blocking job over every entry, in manifest order. Fails only on a path the path rules refuse.
// With `full` the cache is not consulted.
Result<QuickCheckResult> quick_check_task(const std::filesystem::path& root, const std::vector<FileEntry>& entries,
                                          HashCache cache, bool full);

struct HashCheckResult {
  FileEntry entry;
  uint64_t m = 0;
  std::string hash;
};

// One blocking job: hashes the job's file, counting every chunk into the counters' bytes and then one
// file. A set cancel flag fails it with "cancelled" before the file is opened.
Result<HashCheckResult> hash_check_task(const HashJob& job, const std::atomic<bool>& cancel,
                                        ProgressCounters& counters);

struct FileDigest {
  uint64_t bytes = 0;
  std::string hex;  // lower case
};

// Reads the file in 1 MiB chunks; `counter`, when given, grows by each chunk right after it is read.
// The error is the operating system's error number.
std::expected<FileDigest, int> sha256_file(const std::filesystem::path& path,
                                           std::atomic<uint64_t>* counter = nullptr);

inline constexpr size_t kHashJobsAtOnce = 4;

struct ScanResult {
  std::vector<FileEntry> to_fetch;  // the quick check's entries first, then hash mismatches
  HashCache cache;                  // with every hashed file set
};

// The hash scan over the quick check's jobs: progress phase "scan" (none when there are no jobs), results
// merged in the order the jobs finish, the first error in that order failing the whole scan.
Task<Result<ScanResult>> hash_scan(std::shared_ptr<AppHandle> app, QuickCheckResult quick,
                                   std::shared_ptr<std::atomic<bool>> cancel);

// Both steps in order, as the check runs them. `entries` is read while the task runs: the caller keeps it
// alive until the task ends (a 100,000-entry copy would cost more than the quick check itself).
Task<Result<ScanResult>> scan_folder(std::shared_ptr<AppHandle> app, std::filesystem::path root,
                                     const std::vector<FileEntry>& entries, HashCache cache, bool full,
                                     std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace vl
