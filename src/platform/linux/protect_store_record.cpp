// The record of the store chosen the first time data is sealed, kept beside the key file. Once it is
// written every later seal uses that store or fails: falling back to another store while the chosen one is
// out of reach (no session bus, a locked keyring) would leave data that the chosen store's sessions cannot
// open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/protect_parts.hpp"

namespace vl::platform::protect_detail {
namespace {
constexpr const char* kStoreRecordName = "armazem";
constexpr std::string_view kRecordSecret = "secret-service\n";
constexpr std::string_view kRecordFile = "key-file\n";
}  // namespace

std::expected<std::optional<uint8_t>, std::string> read_store_record() {
  auto dir = key_folder();
  if (!dir) return std::unexpected(dir.error());
  const auto p = *dir / kStoreRecordName;
  // Non-blocking, and a regular file only: a pipe at the name must not hold the open or the read.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<uint8_t>{};
    return std::unexpected(errno_text(p.native(), errno));
  }
  char buf[32];
  ssize_t n = 0;
  struct stat st {};
  int e = 0;
  if (::fstat(fd, &st) != 0) {
    e = errno;
  } else if (S_ISREG(st.st_mode)) {
    do n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n < 0) e = errno;
  }
  ::close(fd);
  if (e) return std::unexpected(errno_text(p.native(), e));
  const std::string_view text(buf, static_cast<size_t>(n));
  if (text == kRecordSecret) return std::optional<uint8_t>{kStoreSecret};
  if (text == kRecordFile) return std::optional<uint8_t>{kStoreFile};
  // An unknown record is not guessed at: either guess could seal data where the other sessions look.
  return std::unexpected(p.native() + " names no key store");
}

std::expected<uint8_t, std::string> record_store(uint8_t store) {
  auto dir = key_folder();
  if (!dir) return std::unexpected(dir.error());
  if (auto r = make_private_folder(*dir); !r) return std::unexpected(r.error());
  const auto path = *dir / kStoreRecordName;
  auto made = create_file_once(*dir, kStoreRecordName, store == kStoreSecret ? kRecordSecret : kRecordFile);
  if (!made) return std::unexpected(made.error());
  auto now = read_store_record();
  if (!now) return std::unexpected(now.error());
  if (!*now) return std::unexpected(path.native() + " vanished while being created");
  return **now;
}

}  // namespace vl::platform::protect_detail
