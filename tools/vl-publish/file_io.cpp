/*
 * Wraps POSIX descriptors in a move-only File whose calls return failures as text naming the path
 * and the system's reason, and builds atomic writes on top of it. write_file_atomic creates a
 * uniquely named sibling, writes and closes it, and renames it over the target. Any failed step
 * unlinks the sibling, so the target keeps either its old contents or the complete new ones.
 */
#include "file_io.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/std.h>

namespace vlpub {

std::string errno_text(std::string_view what, const fs::path& path) {
  // strerror reads errno at this moment, so this must run right after the failing call. An example
  // result is "cannot open /x: No such file or directory".
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left holding -1, so its destructor closes nothing.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The current descriptor is closed before another is taken, so none is left open.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

std::expected<File, std::string> File::open_read(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("cannot open", path));
  return File(fd, path);
}

std::expected<File, std::string> File::create(const fs::path& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno_text("cannot create", path));
  return File(fd, path);
}

std::expected<File, std::string> File::create_new(const fs::path& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno_text("cannot create", path));
  return File(fd, path);
}

std::expected<std::size_t, std::string> File::read(std::span<std::uint8_t> buf) {
  while (true) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // A read interrupted by a signal is retried. Any other error is returned with the path.
    if (errno != EINTR) return std::unexpected(errno_text("cannot read", path_));
  }
}

std::expected<std::size_t, std::string> File::read_full(std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = read(buf.subspan(got));
    if (!n) return n;
    // A zero read is the end of the file, so the count returned can be below buf.size().
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

std::expected<void, std::string> File::write_all(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("cannot write", path_));
    }
    // A partial write advances the span, and the loop writes the rest.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> File::close() {
  // The descriptor is cleared first, so the destructor never closes it a second time, even when
  // this close fails.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return std::unexpected(errno_text("cannot write", path_));
  return {};
}

fs::path temporary_sibling(const fs::path& target) {
  // The process id plus a per-process counter keeps names distinct across threads and processes.
  // For example: ".manifest.vl.4321-0.part".
  static std::atomic<unsigned> counter{0};
  return target.parent_path() / fmt::format(".{}.{}-{}.part", target.filename().string(), ::getpid(), counter++);
}

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::span<const std::uint8_t> data) {
  fs::path tmp = temporary_sibling(path);
  auto f = File::create(tmp);
  if (!f) return std::unexpected(f.error());
  auto done = f->write_all(data);
  if (done) done = f->close();
  if (done && ::rename(tmp.c_str(), path.c_str()) != 0) done = std::unexpected(errno_text("cannot rename onto", path));
  // The partial file is removed whenever any step failed.
  if (!done) ::unlink(tmp.c_str());
  return done;
}

}  // namespace vlpub
