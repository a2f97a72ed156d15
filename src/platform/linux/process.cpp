#include "platform/process.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vl::platform {

bool wait_for_process(uint32_t pid, std::chrono::milliseconds limit) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
  // A pidfd stays tied to this very process even if its number is reused meanwhile.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  return true;
}

uint32_t current_process_id() { return static_cast<uint32_t>(::getpid()); }

}  // namespace vl::platform
