#include "platform/files.hpp"
#include "platform/file_stream.hpp"
#include "platform/linux/file_writes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vl::platform {

std::expected<std::string, int> read_file(const std::filesystem::path& p, uint64_t max) {
  // Non-blocking, so that a pipe planted at the name cannot hold the open until someone writes to it; the
  // flag changes nothing for a regular file.
  FileHandle fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  return read_bounded(fd, max);
}

namespace detail {

int write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

std::shared_ptr<std::mutex> replacing_lock(const std::string& sibling) {
  static std::mutex guard;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard g(guard);
  auto& slot = locks[sibling];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  std::erase_if(locks, [](const auto& e) { return e.second.expired(); });
  return m;
}

}  // namespace detail

using detail::replacing_lock;
using detail::write_all;

std::expected<void, int> write_file(const std::filesystem::path& p, std::string_view bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno);
  if (int e = write_all(fd, bytes)) {
    ::close(fd);
    return std::unexpected(e);
  }
  // Some file systems report a full disk only when the file is closed.
  if (::close(fd) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> write_file_replacing(const std::filesystem::path& p, std::string_view bytes,
                                              std::string_view tmp_ext) {
  std::filesystem::path tmp = p;
  tmp.replace_extension(std::string(tmp_ext));
  std::error_code ec;
  const auto lock = replacing_lock(std::filesystem::absolute(tmp, ec).native());
  std::lock_guard hold(*lock);

  // A file that exists keeps its permission bits (the game's own files may have their own).
  struct stat old {};
  const bool existed = ::stat(p.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // O_NOFOLLOW: a link planted at the sibling's name is refused, never written through.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(errno);
  int e = write_all(fd, bytes);
  if (!e && existed && ::fchmod(fd, old.st_mode & 07777) != 0) e = errno;
  // The bytes are on the disk before the name points at them: after a crash the name holds the old file
  // or the new one, whole.
  if (!e && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && !e) e = errno;
  if (!e && ::rename(tmp.c_str(), p.c_str()) != 0) e = errno;
  if (e) {
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  // And the rename itself is on the disk before the caller counts the file as written.
  const auto folder = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
  if (int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<std::filesystem::path, int> write_private_temp_file(const std::filesystem::path& dir,
                                                                  std::string_view prefix, std::string_view bytes) {
  std::string name = (dir / (std::string(prefix) + ".XXXXXX")).native();
  int fd = ::mkostemp(name.data(), O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) return std::unexpected(errno);
  int e = write_all(fd, bytes);
  if (::close(fd) != 0 && !e) e = errno;
  if (e) {
    ::unlink(name.c_str());
    return std::unexpected(e);
  }
  return std::filesystem::path(name);
}

bool is_absolute_path(std::string_view p) { return !p.empty() && p.front() == '/'; }

bool is_directory(std::string_view p) {
  struct stat st {};
  return ::stat(std::string(p).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, int> remove_file(const std::filesystem::path& p) {
  if (::unlink(p.c_str()) != 0) return std::unexpected(errno);
  return {};
}

std::optional<FileMeta> file_meta(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  FileMeta m;
  m.regular = S_ISREG(st.st_mode);
  m.size = static_cast<uint64_t>(st.st_size);
  constexpr int64_t kMaxSeconds = INT64_MAX / 1'000'000'000;
  const int64_t sec = st.st_mtim.tv_sec;
  if (sec < 0)
    m.mtime_ns = 0;
  else if (sec < kMaxSeconds)
    m.mtime_ns = static_cast<uint64_t>(sec * 1'000'000'000 + st.st_mtim.tv_nsec);
  return m;
}

std::optional<std::filesystem::path> executable_path() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  return std::filesystem::path(std::string(buf, static_cast<size_t>(n)));
}

}  // namespace vl::platform
