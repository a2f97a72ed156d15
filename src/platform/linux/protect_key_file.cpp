// The key file: the user's key in a file only the user can read, for sessions without a Secret Service.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/protect_parts.hpp"

namespace vl::platform::protect_detail {
namespace {

// The key from the file; nullopt when there is no file yet.
std::expected<std::optional<Key>, std::string> read_key_file(const std::filesystem::path& p) {
  // Non-blocking: a pipe at the name must not hold the open; only a regular file of the key's size is read.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Key>{};
    return std::unexpected(errno_text(p.native(), errno));
  }
  struct stat st {};
  Key k{};
  ssize_t n = -1;
  int e = 0;
  if (::fstat(fd, &st) != 0)
    e = errno;
  else if (S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(k.size())) {
    do n = ::read(fd, k.data(), k.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) e = errno;
  }
  ::close(fd);
  if (e) return std::unexpected(errno_text(p.native(), e));
  // A damaged key cannot open what it sealed; replacing it would not bring that back, so it is reported.
  if (n != static_cast<ssize_t>(k.size())) return std::unexpected(p.native() + " is not a key file");
  return std::optional<Key>{k};
}

}  // namespace

// Processes creating the key at once all end up with the first one's: the file is never replaced.
KeyResult file_key(bool create) {
  auto dir = key_folder();
  if (!dir) return std::unexpected(dir.error());
  const auto path = *dir / kKeyName;
  auto existing = read_key_file(path);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return **existing;
  if (!create) return std::unexpected(kNoKeyFile);

  if (auto r = make_private_folder(*dir); !r) return std::unexpected(r.error());
  auto k = random_key();
  if (!k) return k;
  KeyWiper kw{*k};
  auto made = create_file_once(*dir, kKeyName, std::string_view(reinterpret_cast<const char*>(k->data()), k->size()));
  if (!made) return std::unexpected(made.error());
  auto now = read_key_file(path);
  if (!now) return std::unexpected(now.error());
  if (!*now) return std::unexpected(path.native() + " vanished while being created");
  return **now;
}

}  // namespace vl::platform::protect_detail
