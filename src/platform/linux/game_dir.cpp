/*
 * Opens, reads, writes and deletes files and folders beneath one root folder that is held open as
 * a descriptor, so that links in the folder parts of a path are not followed. GameDir keeps the
 * root's path and descriptor. parts_of splits a relative path and refuses anything that climbs
 * out. open_folder resolves a folder with one kernel call that stays beneath the root, or by
 * stepping one name at a time. parent_of gives a folder's descriptor plus the last name, and most
 * GameDir operations then act on that pair with the *at calls. GameDirFolders caches folders it
 * has made, keyed by relative path, and GameDirLooker reuses one open folder across lookups of
 * names in it.
 */
#include "platform/game_dir.hpp"
#include "platform/file_stream.hpp"
#include "platform/linux/file_writes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace vl::platform {

namespace fs = std::filesystem;

namespace {

// When true, open_folder skips the one-call resolution and always walks name by name; only
// game_dir_resolve_stepwise_for_tests sets it.
std::atomic<bool> g_stepwise{false};
// Set once the kernel has answered that it has no beneath-resolving open.
std::atomic<bool> g_no_openat2{false};

// O_PATH gives a descriptor usable only as an anchor for *at calls. O_NOFOLLOW makes a link at the
// name fail with ELOOP instead of being entered, and O_DIRECTORY makes a file there fail with
// ENOTDIR.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Used after failed calls so that a failure never reports 0, which every caller here reads as
// success.
int err_or(int fallback) { return errno != 0 ? errno : fallback; }

// The parts of a relative path; "." parts are dropped, an absolute path or a ".." part leaves the folder.
std::expected<std::vector<std::string>, int> parts_of(const fs::path& rel) {
  // EXDEV stands for "outside the folder" throughout this file. Examples: "./a//b/" gives
  // {"a","b"}, while "a/../b" and "/a" give EXDEV.
  if (rel.is_absolute() || rel.has_root_path()) return std::unexpected(EXDEV);
  std::vector<std::string> out;
  for (const auto& part : rel) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    if (s == "..") return std::unexpected(EXDEV);
    out.push_back(s);
  }
  return out;
}

// One folder down, never through a link.
std::expected<FileHandle, int> step(int at, const std::string& name) {
  FileHandle fd(::openat(at, name.c_str(), kFolderFlags));
  if (!fd) return std::unexpected(err_or(EIO));
  return fd;
}

// Starts from a fresh descriptor of the root itself, so replacing cur never closes the caller's
// root. Each step closes the folder before it, and empty parts give a second descriptor of the
// root.
std::expected<FileHandle, int> walk(int root, const std::vector<std::string>& parts) {
  FileHandle cur(::openat(root, ".", kFolderFlags));
  if (!cur) return std::unexpected(err_or(EIO));
  for (const auto& p : parts) {
    auto next = step(cur.get(), p);
    if (!next) return std::unexpected(next.error());
    cur = std::move(*next);
  }
  return cur;
}

// openat2 with RESOLVE_BENEATH refuses "..", absolute paths and links that would leave root;
// NO_SYMLINKS refuses any link at all. ENOSYS comes back to the caller untouched, and after 16
// EAGAIN answers the call gives up with EAGAIN.
std::expected<FileHandle, int> beneath(int root, const std::string& rel) {
  open_how how{};
  how.flags = static_cast<uint64_t>(O_PATH | O_DIRECTORY | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < 16; ++attempt) {
    long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return FileHandle(static_cast<int>(fd));
    // A rename elsewhere in the folder while resolving makes the kernel ask for another try.
    if (errno != EAGAIN) return std::unexpected(errno);
  }
  return std::unexpected(EAGAIN);
}

// Example: 1 s and 5 ns give 1000000005. Times before 1970 clamp to 0, and seconds at or past
// INT64_MAX / 1e9 would overflow the product, so they give nothing.
std::optional<uint64_t> ns_since_1970(const struct timespec& t) {
  constexpr int64_t kMaxSeconds = INT64_MAX / 1'000'000'000;
  const int64_t sec = t.tv_sec;
  if (sec < 0) return 0;
  if (sec >= kMaxSeconds) return std::nullopt;
  return static_cast<uint64_t>(sec * 1'000'000'000 + t.tv_nsec);
}

std::optional<uint64_t> mtime_of(const struct stat& st) { return ns_since_1970(st.st_mtim); }

}  // namespace

void game_dir_resolve_stepwise_for_tests(bool on) { g_stepwise.store(on); }

// The coarse clock trades precision for cost; a time past the representable range reads as
// UINT64_MAX.
uint64_t file_clock_now_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
  return ns_since_1970(t).value_or(UINT64_MAX);
}

// The self-move check keeps a handle from closing the descriptor it is about to take back.
// Otherwise the old descriptor is closed before ownership moves over through release.
FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<FileHandle, int> open_file_read(const fs::path& p) {
  FileHandle fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

std::expected<FileHandle, int> create_file_writing(const fs::path& p) {
  FileHandle fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(errno);
  return fd;
}

// One read, retried only when interrupted; 0 means end of file, and a count below n is not an
// error.
std::expected<size_t, int> read_some(int fd, char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return std::unexpected(errno != 0 ? errno : EIO);
  }
}

// Loops over short writes; answers 0 or an error number, never 0 for a failure.
int write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// The descriptor is released first, so the handle owns nothing afterwards whatever close answers.
// errno is cleared so that a failure that sets none still gives EIO.
int close_file(FileHandle& f) {
  errno = 0;
  if (::close(f.release()) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

// Copies from the current offsets of both descriptors to the end of in. It tries copy_file_range
// in pieces of up to 1 GiB, and on EXDEV, ENOSYS, EINVAL or EOPNOTSUPP switches for good to a 1
// MiB read and write loop. reading becomes true only when a read from in failed, so the caller can
// tell source errors from destination errors.
int copy_rest(int in, int out, bool& reading) {
  reading = false;
  bool plain = false;
  std::vector<char> buf;
  for (;;) {
    ssize_t n = 0;
    errno = 0;
    if (!plain) {
      // Null offsets make the kernel use and advance both descriptors' own file offsets, as the
      // read and write loop does.
      n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        plain = true;
        buf.resize(1 << 20);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno != 0 ? errno : EIO;
    } else {
      n = ::read(in, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reading = true;
        return errno != 0 ? errno : EIO;
      }
      if (int e = write_all(out, buf.data(), static_cast<size_t>(n)); e != 0) return e;
    }
    // In either branch a count of 0 means in has no more bytes.
    if (n == 0) return 0;
  }
}

std::expected<GameDir, int> GameDir::open(const fs::path& root) {
  // Readable when possible: flushing the file system needs a real descriptor.
  FileHandle fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Read permission on the folder is not needed for an O_PATH descriptor, which still anchors
  // every *at call.
  if (!fd && errno == EACCES) fd = FileHandle(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(err_or(EIO));
  return GameDir(root, std::move(fd));
}

// Purely lexical, with no file system access. Example with root /g: /g/a/b gives "a/b", while /g
// itself and /h/x (which becomes "../h/x") give nothing.
std::optional<fs::path> GameDir::relative(const fs::path& full) const {
  fs::path rel = full.lexically_relative(root_);
  if (rel.empty() || rel == ".") return std::nullopt;
  auto parts = parts_of(rel);
  if (!parts) return std::nullopt;
  return rel;
}

std::expected<FileHandle, int> GameDir::open_folder(const fs::path& rel) const {
  auto parts = parts_of(rel);
  if (!parts) return std::unexpected(parts.error());
  // No parts (an empty path or ".") is the root itself, opened afresh so the caller owns what it
  // gets.
  if (parts->empty()) {
    FileHandle fd(::openat(fd_.get(), ".", kFolderFlags));
    if (!fd) return std::unexpected(err_or(EIO));
    return fd;
  }
  if (!g_stepwise.load() && !g_no_openat2.load()) {
    // Joined with '/', e.g. {"a","b"} becomes "a/b", which openat2 resolves relative to the root
    // descriptor.
    std::string joined;
    for (const auto& p : *parts) {
      if (!joined.empty()) joined += '/';
      joined += p;
    }
    auto fd = beneath(fd_.get(), joined);
    // Any answer but ENOSYS is final, failures such as ELOOP for a link included. ENOSYS alone
    // marks the kernel as lacking openat2, so this and every later call walks instead.
    if (fd || fd.error() != ENOSYS) return fd;
    g_no_openat2.store(true);
  }
  return walk(fd_.get(), *parts);
}

// Example: "a/b/c.txt" gives a descriptor of "a/b" and the name "c.txt". A path with no last name,
// such as "" or ".", is EINVAL.
std::expected<std::pair<FileHandle, std::string>, int> GameDir::parent_of(const fs::path& rel) const {
  auto parts = parts_of(rel);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) return std::unexpected(EINVAL);
  std::string name = std::move(parts->back());
  parts->pop_back();
  fs::path parent;
  for (auto& p : *parts) parent /= p;
  auto fd = open_folder(parent);
  if (!fd) return std::unexpected(fd.error());
  return std::pair{std::move(*fd), std::move(name)};
}

std::expected<FileHandle, int> GameDir::open_read(const fs::path& rel) const {
  auto at = parent_of(rel);
  if (!at) return std::unexpected(at.error());
  return GameDirFolders::open_read_in(at->first.get(), at->second);
}

// Any existing entry at the name is deleted first (a missing one is fine), so the exclusive create
// below can succeed.
std::expected<FileHandle, int> GameDir::create_file(const fs::path& rel) const {
  auto at = parent_of(rel);
  if (!at) return std::unexpected(at.error());
  const int dir = at->first.get();
  const char* name = at->second.c_str();
  if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return std::unexpected(errno);
  // Exclusive and without following: a link planted between the two calls makes this fail, not write
  // through it.
  FileHandle fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(err_or(EIO));
  return fd;
}

// Both parents are resolved separately, so the names may sit in different folders; renameat
// replaces an existing target, unlike rename_noreplace.
std::expected<void, int> GameDir::rename(const fs::path& from, const fs::path& to) const {
  auto a = parent_of(from);
  if (!a) return std::unexpected(a.error());
  auto b = parent_of(to);
  if (!b) return std::unexpected(b.error());
  if (::renameat(a->first.get(), a->second.c_str(), b->first.get(), b->second.c_str()) != 0)
    return std::unexpected(err_or(EIO));
  return {};
}

std::expected<void, int> GameDir::unlink(const fs::path& rel) const {
  auto at = parent_of(rel);
  if (!at) return std::unexpected(at.error());
  if (::unlinkat(at->first.get(), at->second.c_str(), 0) != 0) return std::unexpected(err_or(EIO));
  return {};
}

std::expected<void, int> GameDir::remove_dir(const fs::path& rel) const {
  auto at = parent_of(rel);
  if (!at) return std::unexpected(at.error());
  if (::unlinkat(at->first.get(), at->second.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(err_or(EIO));
  return {};
}

namespace {

// Kinds come from lstat-style data, so a link is reported as Link and never as its target. The
// mtime or ctime is empty when it lies beyond the range ns_since_1970 can hold.
EntryMeta meta_from(const struct stat& st) {
  EntryMeta m;
  m.kind = S_ISREG(st.st_mode)   ? EntryMeta::Kind::File
           : S_ISDIR(st.st_mode) ? EntryMeta::Kind::Folder
           : S_ISLNK(st.st_mode) ? EntryMeta::Kind::Link
                                 : EntryMeta::Kind::Other;
  m.size = static_cast<uint64_t>(st.st_size);
  m.mode = st.st_mode & 07777;
  m.mtime_ns = mtime_of(st);
  m.ctime_ns = ns_since_1970(st.st_ctim);
  m.device = static_cast<uint64_t>(st.st_dev);
  m.inode = static_cast<uint64_t>(st.st_ino);
  m.links = static_cast<uint64_t>(st.st_nlink);
  return m;
}

std::expected<EntryMeta, int> meta_at(int folder, const char* name) {
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(err_or(EIO));
  return meta_from(st);
}

struct CloseListing {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Listing = std::unique_ptr<DIR, CloseListing>;

// A listing of an open folder, read through a descriptor of its own so the folder's stays as it is.
std::expected<Listing, int> listing_of(int folder) {
  // fdopendir takes over the new descriptor only on success, so it is closed here by hand only on
  // failure; on success closedir closes it.
  int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(err_or(EIO));
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = err_or(EIO);
    ::close(fd);
    return std::unexpected(e);
  }
  return Listing(d);
}

}  // namespace

std::expected<EntryMeta, int> GameDir::lstat(const fs::path& rel) const {
  auto at = parent_of(rel);
  if (!at) return std::unexpected(at.error());
  return meta_at(at->first.get(), at->second.c_str());
}

std::expected<EntryMeta, int> GameDirLooker::lstat(std::string_view rel) {
  // Splits at the last '/': "a/b/c" looks up "c" in "a/b", and "c" looks it up in the root. A
  // failed open is cached as well, so further names in a missing folder get the same error without
  // another open.
  const size_t slash = rel.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
  const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") return std::unexpected(EINVAL);
  if (!have_folder_ || folder != folder_) {
    folder_ = folder;
    have_folder_ = true;
    handle_ = dir_.open_folder(fs::path(folder_));
    folder_meta_.reset();
    if (handle_)
      if (auto m = GameDirFolders::meta_of(handle_->get())) folder_meta_ = *m;
  }
  if (!handle_) return std::unexpected(handle_.error());
  return meta_at(handle_->get(), name.c_str());
}

std::expected<void, int> GameDir::clear_read_only(const fs::path& rel) const {
  auto at = parent_of(rel);
  if (!at) return std::unexpected(at.error());
  // Through a descriptor of the name itself: a link is refused by the open and so never changed through.
  FileHandle fd(::openat(at->first.get(), at->second.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // ELOOP from O_NOFOLLOW means the name is a link, which is left alone and counted as success.
  if (!fd && errno == ELOOP) return {};
  if (!fd) return std::unexpected(err_or(EIO));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(err_or(EIO));
  // Only a regular file that lacks owner write permission is changed, and it gains just S_IWUSR,
  // its other bits kept.
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR)) return {};
  if (::fchmod(fd.get(), (st.st_mode & 07777) | S_IWUSR) != 0) return std::unexpected(err_or(EIO));
  return {};
}

std::expected<std::vector<std::string>, int> GameDir::list(const fs::path& rel) const {
  auto folder = open_folder(rel);
  if (!folder) return std::unexpected(folder.error());
  auto listing = listing_of(folder->get());
  if (!listing) return std::unexpected(listing.error());
  DIR* d = listing->get();
  std::vector<std::string> names;
  // Cleared before the loop so that readdir's end (null with errno untouched) is told apart from
  // its failure.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  if (errno != 0) return std::unexpected(errno);
  return names;
}

std::expected<std::vector<GameDir::Named>, int> GameDir::list_kinds(const fs::path& rel, EntryMeta* folder_meta) const {
  auto folder = open_folder(rel);
  if (!folder) return std::unexpected(folder.error());
  if (folder_meta) {
    struct stat st {};
    if (::fstat(folder->get(), &st) != 0) return std::unexpected(err_or(EIO));
    *folder_meta = meta_from(st);
  }
  auto listing = listing_of(folder->get());
  if (!listing) return std::unexpected(listing.error());
  DIR* d = listing->get();
  std::vector<Named> out;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    Named n{e->d_name, EntryMeta::Kind::Other};
    // Some file systems give DT_UNKNOWN for every entry, and only those entries cost an extra
    // fstatat.
    switch (e->d_type) {
      case DT_REG: n.kind = EntryMeta::Kind::File; break;
      case DT_DIR: n.kind = EntryMeta::Kind::Folder; break;
      case DT_LNK: n.kind = EntryMeta::Kind::Link; break;
      case DT_UNKNOWN: {
        // Vanished meanwhile: left out, as a later look would find nothing there.
        auto m = meta_at(::dirfd(d), e->d_name);
        if (!m) {
          errno = 0;
          continue;
        }
        n.kind = m->kind;
        break;
      }
      // Pipes, sockets and devices stay Other.
      default: break;
    }
    out.push_back(std::move(n));
    // fstatat or push_back may leave errno set, and the check after the loop must see only
    // readdir's own error.
    errno = 0;
  }
  if (errno != 0) return std::unexpected(errno);
  return out;
}

std::expected<void, int> GameDir::sync() const {
  // syncfs flushes the whole file system that holds the root, not just this folder.
  if (::syncfs(fd_.get()) != 0) return std::unexpected(err_or(EIO));
  return {};
}

namespace {

bool is_link_at(int folder, const char* name) {
  struct stat st {};
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::expected<std::string, int> GameDir::read_all(const fs::path& rel, uint64_t max) const {
  auto fd = open_read(rel);
  if (!fd) return std::unexpected(fd.error());
  return read_bounded(*fd, max);
}

std::expected<void, int> GameDir::write_replacing(const fs::path& rel, std::string_view bytes,
                                                  std::string_view tmp_ext) const {
  auto at = parent_of(rel);
  if (!at) return std::unexpected(at.error());
  const int dir = at->first.get();
  const std::string& name = at->second;
  // Example with tmp_ext "tmp": "save.dat" writes through "save.tmp"; "x.tmp" would be its own
  // sibling, so it gets "x.tmp.tmp" instead.
  std::string tmp = fs::path(name).replace_extension(std::string(tmp_ext)).native();
  if (tmp == name) tmp = name + "." + std::string(tmp_ext);
  std::error_code ec;
  // The lock is keyed by the sibling's absolute path, so writers in this process that share a
  // sibling take turns.
  const auto lock = detail::replacing_lock(fs::absolute(root_ / rel, ec).parent_path().native() + "/" + tmp);
  std::lock_guard hold(*lock);

  struct stat old {};
  // Looked at without following, so a link at the name neither counts as an existing file nor
  // lends its target's permission bits.
  const bool existed = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  // Whatever a failed earlier write or someone else left at the sibling's name goes first; the exclusive
  // create then never opens through a link.
  if (::unlinkat(dir, tmp.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(errno);
  int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(err_or(EIO));
  int e = detail::write_all(fd, bytes);
  if (!e && existed && ::fchmod(fd, old.st_mode & 07777) != 0) e = errno;
  // The bytes are on the disk before the name points at them: after a crash the name holds the old file
  // or the new one, whole.
  if (!e && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && !e) e = errno;
  if (!e && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) e = errno;
  if (e) {
    ::unlinkat(dir, tmp.c_str(), 0);
    return std::unexpected(e);
  }
  // And the rename itself is on the disk before the caller counts the file as written.
  if (int dfd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

namespace {

// The folder `rel` and every missing folder above it, beneath the folder `root`. A link where a folder
// must be is deleted and replaced by a real folder when `replace_links`, else it is ENOTDIR like a file.
std::expected<void, int> make_folders(int root, const fs::path& rel, bool replace_links) {
  auto parts = parts_of(rel);
  if (!parts) return std::unexpected(parts.error());
  FileHandle cur(::openat(root, ".", kFolderFlags));
  if (!cur) return std::unexpected(err_or(EIO));
  for (const auto& p : *parts) {
    auto next = step(cur.get(), p);
    // A failed step other than ENOENT (ELOOP for a link) is checked for being a link; only then is
    // the name deleted and treated as missing so a real folder takes its place.
    if (replace_links && !next && next.error() != ENOENT && is_link_at(cur.get(), p.c_str())) {
      if (::unlinkat(cur.get(), p.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(errno);
      next = std::unexpected(ENOENT);
    }
    if (!next && next.error() == ENOENT) {
      if (::mkdirat(cur.get(), p.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(errno);
      next = step(cur.get(), p);
    }
    // A link opened without following is "too many levels of links"; say what it is for the caller.
    if (!next) return std::unexpected(next.error() == ELOOP ? ENOTDIR : next.error());
    cur = std::move(*next);
  }
  return {};
}

}  // namespace

// Returns a raw descriptor owned by the cache, valid while this object lives; the empty path is
// the root. Example "a/b": a miss recurses to "a", which is opened or made and cached, then "b" is
// made under it and cached as "a/b". Lookups take the shared lock, inserts the exclusive one, and
// the opens in between hold neither.
std::expected<int, int> GameDirFolders::made(std::string_view rel) {
  if (rel.empty()) return dir_.fd_.get();
  {
    std::shared_lock g(lock_);
    if (auto it = open_.find(rel); it != open_.end()) return it->second.get();
  }
  const size_t slash = rel.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
  const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (name.empty() || name == ".") return made(parent);
  if (name == "..") return std::unexpected(EXDEV);
  auto at = made(parent);
  if (!at) return at;
  auto next = step(*at, name);
  if (!next && next.error() == ENOENT) {
    if (::mkdirat(*at, name.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(errno);
    next = step(*at, name);
  }
  // A link opened without following is "too many levels of links"; say what it is for the caller.
  if (!next) return std::unexpected(next.error() == ELOOP ? ENOTDIR : next.error());
  std::unique_lock g(lock_);
  // Another thread may have opened it meanwhile: its handle is kept and this one closed.
  auto [it, inserted] = open_.try_emplace(std::string(rel), std::move(*next));
  return it->second.get();
}

// An existing entry at the name is deleted and the exclusive create tried once more; a second
// failure is returned.
std::expected<FileHandle, int> GameDirFolders::create_in(int folder, const std::string& name) {
  // Exclusive and without following: a link planted at the name makes this fail, not write through it.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  FileHandle fd(::openat(folder, name.c_str(), kFlags, 0644));
  if (!fd && errno == EEXIST) {
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(errno);
    fd = FileHandle(::openat(folder, name.c_str(), kFlags, 0644));
  }
  if (!fd) return std::unexpected(err_or(EIO));
  return fd;
}

std::expected<FileHandle, int> GameDirFolders::open_read_in(int folder, const std::string& name) {
  // Non-blocking so a pipe planted at the name cannot hang the open; it is refused just below.
  FileHandle fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(err_or(EIO));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(err_or(EIO));
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  ::fcntl(fd.get(), F_SETFL, 0);
  return fd;
}

std::expected<void, int> GameDirFolders::rename_in(int folder, const std::string& from, const std::string& to) {
  if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) return std::unexpected(err_or(EIO));
  return {};
}

// Errors are ignored; a missing name is not a failure here.
void GameDirFolders::unlink_in(int folder, const std::string& name) { ::unlinkat(folder, name.c_str(), 0); }

std::expected<EntryMeta, int> GameDirFolders::meta_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(err_or(EIO));
  return meta_from(st);
}

// A link where a folder should be is reported as ENOTDIR and left in place.
std::expected<void, int> GameDir::make_dirs(const fs::path& rel) const { return make_folders(fd_.get(), rel, false); }

// A link where a folder should be is deleted and replaced by a real folder.
std::expected<void, int> GameDir::make_own_dirs(const fs::path& rel) const {
  return make_folders(fd_.get(), rel, true);
}

// Uses lstat, so a link to a folder is unlinked itself and its target is never entered. Each level
// resolves its path from the root again, and ENOENT along the way counts as already removed; the
// first other error stops the walk.
std::expected<void, int> GameDir::remove_tree(const fs::path& rel) const {
  auto meta = lstat(rel);
  if (!meta) return meta.error() == ENOENT ? std::expected<void, int>{} : std::unexpected(meta.error());
  if (meta->kind != EntryMeta::Kind::Folder) {
    if (auto r = unlink(rel); !r && r.error() != ENOENT) return r;
    return {};
  }
  auto names = list(rel);
  if (!names) return std::unexpected(names.error());
  for (const auto& n : *names)
    if (auto r = remove_tree(rel / n); !r) return r;
  if (auto r = remove_dir(rel); !r && r.error() != ENOENT) return r;
  return {};
}

std::expected<void, int> GameDir::rename_noreplace(const fs::path& from, const fs::path& to) const {
  auto a = parent_of(from);
  if (!a) return std::unexpected(a.error());
  auto b = parent_of(to);
  if (!b) return std::unexpected(b.error());
  // RENAME_NOREPLACE makes the call fail with EEXIST when the target already exists, instead of
  // replacing it.
  if (::renameat2(a->first.get(), a->second.c_str(), b->first.get(), b->second.c_str(), RENAME_NOREPLACE) != 0)
    return std::unexpected(err_or(EIO));
  return {};
}

}  // namespace vl::platform
