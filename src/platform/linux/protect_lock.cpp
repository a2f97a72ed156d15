// The lock that keeps processes of one user from creating two keys at once.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/protect_parts.hpp"

namespace vl::platform::protect_detail {
namespace {
constexpr const char* kLockName = "chave-protecao.lock";
}  // namespace

// Creates the private key folder and opens or creates the lock file, never through a symlink. It
// then blocks until flock grants an exclusive lock, and retries when a signal interrupts the wait.
// Any failure closes the descriptor before the error is returned.
std::expected<CreationLock, std::string> CreationLock::take() {
  auto dir = key_folder();
  if (!dir) return std::unexpected(dir.error());
  if (auto r = make_private_folder(*dir); !r) return std::unexpected(r.error());
  const auto p = *dir / kLockName;
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno_text(p.native(), errno));
  int r;
  do r = ::flock(fd, LOCK_EX);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(errno_text(p.native(), e));
  }
  return CreationLock(fd);
}

// The moved-from object keeps -1. Its destructor then closes nothing, so the lock is released
// exactly once.
CreationLock::CreationLock(CreationLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

// Only an object that still owns a descriptor closes it.
CreationLock::~CreationLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace vl::platform::protect_detail
