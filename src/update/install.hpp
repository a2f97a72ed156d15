// Turning downloaded zstd objects and blocks into game files: decode beside the target while checking size
// and SHA-256, move the new file onto the target (waiting out another process that briefly holds the old
// one), copy a content shared by several paths, and record every written file for the hash cache.
//
// Every function here blocks on disk or CPU: run it on the runtime's blocking pool. Distinct targets may be
// installed from different threads at once; the shared records list and the counters are the only state
// the jobs share.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/errors.hpp"
#include "platform/game_dir.hpp"
#include "update/manifest.hpp"
#include "update/progress.hpp"
#include "update/scan.hpp"

namespace vl {

// A compressed input read once to its end: an open file, or bytes already in memory (a slice of a block).
// Closed when destroyed. Not thread-safe.
class CompressedInput {
 public:
  // Opens a file for reading; the error is the operating system's. A file inside the game folder `root`
  // (a download in the launcher's data folder) is opened beneath it, never through a link.
  static Result<CompressedInput> open(const std::filesystem::path& p);
  static Result<CompressedInput> open(const std::filesystem::path& root, const std::filesystem::path& p);
  // The bytes must outlive the input.
  static CompressedInput of_bytes(std::string_view bytes);

  CompressedInput(CompressedInput&& o) noexcept;
  CompressedInput& operator=(CompressedInput&&) = delete;
  ~CompressedInput();

  // The next piece of the input; empty at its end.
  Result<std::string_view> next();

 private:
  CompressedInput() = default;
  platform::FileHandle file_;
  std::string_view bytes_;
  bool bytes_given_ = false;
  std::vector<char> buf_;
};

// Decodes every zstd frame of `in` into `dest` (created or truncated), accepting it only when exactly
// `size` bytes come out and their SHA-256 in lower-case hexadecimal is `hash`. On any failure `dest` is
// deleted. For files outside the game folder (the launcher's own); game files are decoded beneath the
// folder by the installing tasks. Memory: the decoder's window plus a 256 KiB output piece and one input buffer.
Result<void> decode_and_verify(CompressedInput in, const std::filesystem::path& dest, uint64_t size,
                               std::string_view hash);

// The path a new file is written to before it replaces `target`: "{name}.vlnew" beside it.
std::filesystem::path stage_new_file(const std::filesystem::path& target);

struct ReplaceOptions {
  int retries = 4;                            // renames tried again while the target is held
  std::chrono::milliseconds retry_wait{400};  // plain sleep before each of them
};

// Moves `staging` onto `target`, both relative to the game folder `dir` and never reached through a link
// (a link at the target is replaced as a link). A target held by another process is waited for, then set aside as
// "{name}.vlold" as a last resort (moved back when the new file still cannot take its place). On failure
// the staging file is gone and the error's detail is "{target} ({system text})".
Result<void> replace_file(const platform::GameDir& dir, const std::filesystem::path& staging,
                          const std::filesystem::path& target, const ReplaceOptions& options = {});

// The entries of the plan that share one content hash; the first one describes the content. Never empty.
using ContentGroup = std::vector<FileEntry>;

// A content group inside a downloaded block, with the content's byte offset in the block.
struct BlockGroup {
  ContentGroup group;
  uint64_t offset = 0;
};

// The records of every file an update wrote, shared by all its installing jobs. Thread-safe through `lock`.
struct SharedRecords {
  std::mutex lock;
  std::vector<ScanRecord> list;

  void append(std::vector<ScanRecord> records);
};

// The game folder as the installing jobs of one update share it: opened once, each of its folders made and
// opened once (platform::GameDirFolders) however many files go into it. Thread-safe; not movable, since
// the folders point at the folder.
class InstallFolder {
 public:
  static Result<std::shared_ptr<InstallFolder>> open(const std::filesystem::path& root);
  explicit InstallFolder(platform::GameDir dir) : dir_(std::move(dir)), folders_(dir_) {}
  InstallFolder(const InstallFolder&) = delete;
  InstallFolder& operator=(const InstallFolder&) = delete;

  const platform::GameDir& dir() const { return dir_; }
  platform::GameDirFolders& folders() { return folders_; }

 private:
  platform::GameDir dir_;
  platform::GameDirFolders folders_;
};

// Decodes the object file once into the group's first target and copies it to the other paths; answers
// one record per path, in group order. The first failure ends the task and its records are dropped.
Result<std::vector<ScanRecord>> install_object_task(const std::filesystem::path& root,
                                                    const std::filesystem::path& object_file,
                                                    const ContentGroup& group);
Result<std::vector<ScanRecord>> install_object_task(InstallFolder& folder, const std::filesystem::path& object_file,
                                                    const ContentGroup& group);

// Installs each group from its slice of `block`, in order. A group that fails is answered in the returned
// list (to be fetched as an object), its compressed size added to the counters' extra total; groups that
// succeed count their paths as files done, and their records join `records` together when the task ends
// (a cancelled one included). Only the cancel flag, seen before a group, makes the whole task fail
// ("cancelled").
Result<std::vector<BlockGroup>> install_block_task(const std::filesystem::path& root, std::string_view block,
                                                   const std::vector<BlockGroup>& groups,
                                                   const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                                   ProgressCounters& counters, SharedRecords& records);
Result<std::vector<BlockGroup>> install_block_task(InstallFolder& folder, std::string_view block,
                                                   const std::vector<BlockGroup>& groups,
                                                   const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                                   ProgressCounters& counters, SharedRecords& records);

// Makes room, before an update writes, for the paths of `entries` where an earlier release left something
// of the other kind: a file or a link where one of their folders must be, a folder where one of them must be.
// A link is always cleared (only the link itself goes); a file, or a folder with everything in it, only when
// `may_clear` allows each file in question (given its "/"-separated path relative to the game folder).
// What may not be cleared stays, and writing there then fails naming the path; failures here are left to
// the writing to report.
void clear_the_way(const std::filesystem::path& root, const std::vector<FileEntry>& entries,
                   const std::function<bool(const std::string& rel)>& may_clear);

// Bytes free for the current user on the volume of `p`, or of its nearest existing ancestor; none when
// no ancestor exists or the system cannot tell.
std::optional<uint64_t> free_space(const std::filesystem::path& p);

}  // namespace vl
