// The folder that holds the key file, the lock and the record of the chosen store.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/file_writes.hpp"
#include "platform/linux/protect_parts.hpp"
#include "platform/os_error.hpp"

namespace vl::platform::protect_detail {
namespace {

// Name of the subfolder under the data home. The key file, the creation lock and the store record
// are all kept in this one folder, so every process of the user finds the same files.
constexpr const char* kFolder = "com.velmora.launcher";

// The data home is found in this order. First comes XDG_DATA_HOME, when it is absolute. Next comes
// HOME/.local/share. Last comes the password database's home of the effective user plus
// .local/share. An unset, empty or relative value falls through to the next source.
std::expected<std::filesystem::path, std::string> data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // The base directory rules ignore a relative value.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share";
  struct passwd pw {};
  struct passwd* found = nullptr;
  // The strings of the password entry go in this buffer. If an entry needs more room, getpwuid_r
  // fails with ERANGE and the function reports that there is no home folder.
  std::vector<char> buf(16384);
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir) / ".local" / "share";
  return std::unexpected("no home folder for the current user");
}

}  // namespace

std::string errno_text(std::string_view what, int e) {
  return fmt::format("{}: {} (os error {})", what, os_error_message(e), e);
}

std::expected<std::filesystem::path, std::string> key_folder() {
  auto home = data_home();
  if (!home) return std::unexpected(home.error());
  return *home / kFolder;
}

// Each created folder is private to the user, as the base directory rules ask.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& dir) {
  // Each path component is created in turn, so missing parents are made too. For /a/b/c this tries
  // /, then /a, then /a/b, then /a/b/c. An existing component gives EEXIST and is accepted
  // unchanged. Only new folders get mode 0700, which the umask can narrow further.
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(errno_text(partial.native(), errno));
  }
  // mkdir also answers EEXIST when a file holds the name. The final stat, which follows symlinks,
  // confirms that the full path really is a folder.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(dir.native(), errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.native() + " is not a folder");
  return {};
}

std::expected<void, std::string> create_file_once(const std::filesystem::path& dir, const char* name,
                                                  std::string_view bytes) {
  const auto path = dir / name;
  // mkostemp rewrites the six X's in place with a unique suffix. Afterwards tmpl names the
  // temporary file, which sits in the same folder so that link can work.
  std::string tmpl = (dir / (std::string(name) + ".XXXXXX")).native();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return std::unexpected(errno_text(dir.native(), errno));
  int e = detail::write_all(fd, bytes);
  // The content is synced before the link. This way the final name never appears with bytes that
  // are not yet on disk.
  if (!e && ::fsync(fd) != 0) e = errno;
  ::close(fd);
  // An EEXIST from link counts as success and leaves the earlier file's content in place. The
  // temporary name is removed whether or not the link happened.
  if (!e && ::link(tmpl.c_str(), path.c_str()) != 0 && errno != EEXIST) e = errno;
  ::unlink(tmpl.c_str());
  if (e) return std::unexpected(errno_text(path.native(), e));
  // Syncing the folder makes the new directory entry durable. A failure at this point is ignored,
  // because the file is already in place.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace vl::platform::protect_detail
