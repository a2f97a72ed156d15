/*
 * Fills a buffer from the kernel's random source. It loops over short reads and interrupted calls,
 * and answers false on any other failure.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace vl::platform {

bool system_random(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vl::platform
