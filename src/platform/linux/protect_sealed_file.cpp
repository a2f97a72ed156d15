// Sealed files: read and opened in one step, and replaced without ever losing what they held.
#include <cerrno>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "platform/linux/protect_parts.hpp"
#include "platform/protect.hpp"
#include "platform/read_bounds.hpp"

namespace vl::platform {
namespace {

// The folder of `p` and its name in it.
std::expected<std::pair<GameDir, std::filesystem::path>, int> split(const std::filesystem::path& p) {
  auto dir = GameDir::open(p.has_parent_path() ? p.parent_path() : std::filesystem::path("."));
  if (!dir) return std::unexpected(dir.error());
  return std::pair{std::move(*dir), p.filename()};
}

// Renames a damaged sealed file to a name of its own beside it, never over another file.
std::expected<void, int> move_damaged_aside(const GameDir& dir, const std::filesystem::path& p) {
  const std::time_t now = std::time(nullptr);
  struct tm utc {};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path aside = p;
    aside += n == 1 ? fmt::format(".damaged-{}", stamp) : fmt::format(".damaged-{}-{}", stamp, n);
    auto moved = dir.rename_noreplace(p, aside);
    if (moved) return {};
    if (moved.error() != EEXIST) return std::unexpected(moved.error());
  }
  return std::unexpected(EEXIST);
}

}  // namespace

SealedRead read_sealed_file(const std::filesystem::path& p, std::string_view entropy) {
  auto at = split(p);
  if (!at) return SealedRead{SealedRead::State::Unreadable, {}, at.error()};
  return read_sealed_file(at->first, at->second, entropy);
}

SealedRead read_sealed_file(const GameDir& dir, const std::filesystem::path& rel, std::string_view entropy) {
  using State = SealedRead::State;
  auto bytes = dir.read_all(rel, bounds::kSealedFile);
  if (!bytes) return SealedRead{State::Unreadable, {}, bytes.error()};
  auto opened = unprotect_data(*bytes, entropy);
  if (!opened)
    return SealedRead{
        opened.error().kind == UnprotectFailure::StoreUnavailable ? State::StoreUnavailable : State::Damaged, {}, 0};
  return SealedRead{State::Opened, std::move(*opened), 0};
}

std::expected<void, SealedWriteError> write_sealed_file(const std::filesystem::path& p, std::string_view data,
                                                        std::string_view entropy, std::string_view tmp_ext,
                                                        const std::function<bool(std::string_view)>& readable) {
  auto at = split(p);
  if (!at) return std::unexpected(SealedWriteError{at.error(), {}});
  return write_sealed_file(at->first, at->second, data, entropy, tmp_ext, readable);
}

std::expected<void, SealedWriteError> write_sealed_file(const GameDir& dir, const std::filesystem::path& p,
                                                        std::string_view data, std::string_view entropy,
                                                        std::string_view tmp_ext,
                                                        const std::function<bool(std::string_view)>& readable) {
  using State = SealedRead::State;
  SealedRead current = read_sealed_file(dir, p, entropy);
  if (current.state == State::Opened && readable && !readable(current.data)) current.state = State::Damaged;
  protect_detail::wipe(current.data.data(), current.data.size());
  switch (current.state) {
    case State::Opened: break;
    case State::Unreadable:
      // A link at the name holds nothing of ours: it is replaced, as a missing file would be created.
      if (current.os_error == ENOENT || current.os_error == ELOOP) break;
      // Nor does a file past the bound of sealed files, which no seal of the launcher comes near: it is
      // kept aside as a damaged one is.
      if (current.os_error == EFBIG) {
        if (auto r = move_damaged_aside(dir, p); !r) return std::unexpected(SealedWriteError{r.error(), {}});
        break;
      }
      return std::unexpected(SealedWriteError{current.os_error, {}});
    case State::StoreUnavailable:
      return std::unexpected(
          SealedWriteError{0, (dir.root() / p).native() + " is sealed by a key store that cannot be reached now"});
    case State::Damaged:
      if (auto r = move_damaged_aside(dir, p); !r) return std::unexpected(SealedWriteError{r.error(), {}});
      break;
  }
  auto sealed = protect_data(data, entropy);
  if (!sealed) return std::unexpected(SealedWriteError{0, sealed.error()});
  if (auto r = dir.write_replacing(p, *sealed, tmp_ext); !r) return std::unexpected(SealedWriteError{r.error(), {}});
  return {};
}

}  // namespace vl::platform
