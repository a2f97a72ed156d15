// The game folder as the update engine touches it. Every operation names a place by its path relative to
// the folder and resolves it beneath the folder without ever going through a link: a link planted inside
// the folder (a folder of it pointing elsewhere, a file pointing at something outside, a link at a staging
// name) is a thing to replace or delete, never a way out. Errors are the system's error numbers: ELOOP or
// ENOTDIR when a link or a file stands where a folder must be, EXDEV for a path that would leave the folder.
//
// A GameDir holds one open handle of the folder; it may be shared by threads (every call is independent).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vl::platform {

// An open file descriptor, closed when destroyed.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.release()) {}
  FileHandle& operator=(FileHandle&& o) noexcept;
  ~FileHandle();
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A file by its own path, for the few outside any game folder: opened for reading, or created (emptied when
// it exists) for writing. The error is the system's error number.
std::expected<FileHandle, int> open_file_read(const std::filesystem::path& p);
std::expected<FileHandle, int> create_file_writing(const std::filesystem::path& p);

// Reads at most `n` bytes of an open file into `buf`: how many (0 at its end), or the system's error number.
std::expected<size_t, int> read_some(int fd, char* buf, size_t n);
// Writes all of `data` to an open file: 0, or the system's error number.
int write_all(int fd, const char* data, size_t n);
// Closes the file and answers what closing told (0, or the system's error number): some file systems report
// a full disk only then.
int close_file(FileHandle& f);
// Copies the rest of open file `in` onto `out`, the kernel moving the bytes where it can: 0, or the system's
// error number, with `reading` telling whether it came from reading `in` (else from writing `out`).
int copy_rest(int in, int out, bool& reading);

// What one look at a name tells, the name itself (a link is reported as a link, never followed).
struct EntryMeta {
  enum class Kind { File, Folder, Link, Other };
  Kind kind = Kind::Other;
  uint64_t size = 0;
  uint64_t mode = 0;                 // permission bits
  std::optional<uint64_t> mtime_ns;  // nanoseconds since 1970, 0 before; none when it does not fit
  // When the entry itself last changed, as mtime_ns: for a folder, any name made, deleted or renamed in it,
  // and its own rename, move it.
  std::optional<uint64_t> ctime_ns;
  // What the entry is, whatever name reached it: two names (a folder reached through a bind mount under
  // another name, say) lead to one entry when both numbers agree.
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 1;  // names the file has (hard links)
};

class GameDir {
 public:
  // Opens the folder itself (which may be reached through links: the player chose it).
  static std::expected<GameDir, int> open(const std::filesystem::path& root);

  GameDir(GameDir&&) noexcept = default;
  GameDir& operator=(GameDir&&) noexcept = default;

  const std::filesystem::path& root() const { return root_; }
  // `full` as a path relative to the folder, when it lies lexically beneath it.
  std::optional<std::filesystem::path> relative(const std::filesystem::path& full) const;

  // An existing regular file, opened for reading.
  std::expected<FileHandle, int> open_read(const std::filesystem::path& rel) const;
  // A new, empty file for writing. Whatever non-folder stood at the name (a stale file, a link) is
  // removed first, never written through.
  std::expected<FileHandle, int> create_file(const std::filesystem::path& rel) const;
  // The folder `rel` and every missing folder above it. A file or a link where a folder must be is an
  // error (ENOTDIR); the caller decides whether it may be cleared.
  std::expected<void, int> make_dirs(const std::filesystem::path& rel) const;
  // Renames within the folder, replacing a non-folder at `to` (a link there is replaced as a link).
  std::expected<void, int> rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Deletes a file or a link (the link itself).
  std::expected<void, int> unlink(const std::filesystem::path& rel) const;
  // Deletes an empty folder.
  std::expected<void, int> remove_dir(const std::filesystem::path& rel) const;
  std::expected<EntryMeta, int> lstat(const std::filesystem::path& rel) const;
  // Gives the owner write permission on a regular file that lacks it; a link is left as it is.
  std::expected<void, int> clear_read_only(const std::filesystem::path& rel) const;
  // The names inside a folder (without "." and "..").
  std::expected<std::vector<std::string>, int> list(const std::filesystem::path& rel) const;
  // The same, each name with what stands there (a link reported as a link), as the listing itself tells
  // it where the file system does, else looked at one name at a time.
  struct Named {
    std::string name;
    EntryMeta::Kind kind = EntryMeta::Kind::Other;
  };
  // With `folder`, also what the folder itself was just before its names were read (to tell later whether
  // they may have changed since).
  std::expected<std::vector<Named>, int> list_kinds(const std::filesystem::path& rel,
                                                    EntryMeta* folder = nullptr) const;
  // Flushes everything written on the folder's file system to the disk.
  std::expected<void, int> sync() const;
  // A folder of it, opened beneath it (a handle to name things in, not to read).
  std::expected<FileHandle, int> open_folder(const std::filesystem::path& rel) const;

  // The whole of an existing regular file (ELOOP when a link stands at the name); EFBIG, unread, when it
  // holds more than `max` bytes.
  std::expected<std::string, int> read_all(const std::filesystem::path& rel, uint64_t max = UINT64_MAX) const;
  // Writes a whole file through a sibling named like it with the extension `tmp_ext`, renamed over it, so
  // a reader sees the old file or the new one, never a part; durable as platform::write_file_replacing
  // (the sibling flushed before the rename, the folder after it) and keeping the permission bits of a
  // file that existed. A link at the name or at the sibling's is replaced as a link, never written
  // through. Callers in one process replacing the same file take turns.
  std::expected<void, int> write_replacing(const std::filesystem::path& rel, std::string_view bytes,
                                           std::string_view tmp_ext = "tmp") const;
  // As make_dirs, for folders that are the launcher's own: a link where one of them must be is deleted
  // (the link itself) and a real folder made in its place. A file there is still an error (ENOTDIR).
  std::expected<void, int> make_own_dirs(const std::filesystem::path& rel) const;
  // Deletes `rel` and, when it is a folder, everything in it; links inside are deleted, never followed.
  // A missing `rel` is no error.
  std::expected<void, int> remove_tree(const std::filesystem::path& rel) const;
  // Renames within the folder only when nothing stands at `to` (EEXIST otherwise).
  std::expected<void, int> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) const;

 private:
  friend class GameDirFolders;
  GameDir(std::filesystem::path root, FileHandle fd) : root_(std::move(root)), fd_(std::move(fd)) {}
  // The folder that holds `rel`'s last part, opened beneath the game folder, and that last part.
  std::expected<std::pair<FileHandle, std::string>, int> parent_of(const std::filesystem::path& rel) const;

  std::filesystem::path root_;
  FileHandle fd_;
};

// Looks at many names in turn, keeping the folder open while consecutive names share it (a manifest lists
// a folder's files together), so a scan pays one look per file. One per thread; the GameDir outlives it.
class GameDirLooker {
 public:
  explicit GameDirLooker(const GameDir& dir) : dir_(dir) {}
  // As GameDir::lstat, for a "/"-separated relative path.
  std::expected<EntryMeta, int> lstat(std::string_view rel);
  // The folder of the last name looked at, and what that folder itself was when it was opened, before any
  // name in it was looked at (none when it could not be opened).
  std::string_view folder() const { return folder_; }
  const std::optional<EntryMeta>& folder_meta() const { return folder_meta_; }

 private:
  const GameDir& dir_;
  std::string folder_;
  bool have_folder_ = false;
  std::expected<FileHandle, int> handle_ = std::unexpected(0);
  std::optional<EntryMeta> folder_meta_;
};

// Now, as the file system's clock stamps a change made now (the coarse clock the kernel stamps files with),
// in nanoseconds since 1970.
uint64_t file_clock_now_ns();

// The folders of a game folder that many files are written into: each one is made (with every missing
// folder above it) and opened beneath the game folder the first time it is asked for, one name at a time and
// never through a link, as GameDir::make_dirs does, and its handle is kept for every later file in it. A
// failure is not kept: the next ask tries again. Thread-safe; the GameDir outlives it.
class GameDirFolders {
 public:
  explicit GameDirFolders(const GameDir& dir) : dir_(dir) {}
  GameDirFolders(const GameDirFolders&) = delete;
  GameDirFolders& operator=(const GameDirFolders&) = delete;

  const GameDir& dir() const { return dir_; }
  // The folder `rel` ("/"-separated, empty for the game folder itself), made when missing. The handle stays
  // the cache's and lives as long as it. ENOTDIR when a file or a link stands where a folder must be.
  std::expected<int, int> made(std::string_view rel);

  // The calls one file needs inside a folder handed out by made(), by name (never a path):
  // a new, empty file for writing, whatever non-folder stood at the name removed first (as
  // GameDir::create_file; the removal is only tried when something stands there);
  static std::expected<FileHandle, int> create_in(int folder, const std::string& name);
  // an existing regular file opened for reading (as GameDir::open_read);
  static std::expected<FileHandle, int> open_read_in(int folder, const std::string& name);
  // a rename within the folder, replacing a non-folder at `to`;
  static std::expected<void, int> rename_in(int folder, const std::string& from, const std::string& to);
  // a deletion of a file or a link.
  static void unlink_in(int folder, const std::string& name);
  // What an open file is now (as GameDir::lstat tells it for the name).
  static std::expected<EntryMeta, int> meta_of(int fd);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  const GameDir& dir_;
  std::shared_mutex lock_;
  std::unordered_map<std::string, FileHandle, Hash, std::equal_to<>> open_;
};

// Resolution one folder at a time is what kernels without beneath-resolving opens get; tests turn it on to
// cover that path on kernels that have them.
void game_dir_resolve_stepwise_for_tests(bool on);

}  // namespace vl::platform
