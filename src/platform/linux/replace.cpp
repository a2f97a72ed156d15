/*
 * Two helpers used around replacing files. One asks whether the effective user may add and remove
 * entries in a folder. The other flushes a path to disk through its own descriptor.
 */
#include "platform/replace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vl::platform {

bool can_change_folder(const std::filesystem::path& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::expected<void, int> sync_path(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  int rc = ::fsync(fd);
  // errno is saved before close. Otherwise close could overwrite fsync's error code.
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(err);
  return {};
}

}  // namespace vl::platform
