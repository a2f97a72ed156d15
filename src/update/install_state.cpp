#include "update/install_state.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "platform/files.hpp"

namespace vl {

namespace {

// Creates the folders, writes the "tmp" sibling and renames it over the target.
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  std::error_code ec;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(from_io_error_at(ec, target.parent_path()));
  }
  if (auto r = platform::write_file_replacing(target, bytes, "tmp"); !r) return std::unexpected(from_io_error_at(r.error(), target));
  return {};
}

template <class T>
std::optional<T> read_json_file(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) return std::nullopt;
  auto v = json::from_text<T>(*text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace

LocalState read_state_file(const std::filesystem::path& path) {
  return read_json_file<LocalState>(path).value_or(LocalState{});
}

Result<void> write_state_file(const std::filesystem::path& path, const LocalState& state) {
  return replace_file(path, json::to_text(state));
}

HashCache read_cache_file(const std::filesystem::path& path) {
  return read_json_file<HashCache>(path).value_or(HashCache{});
}

Result<void> write_cache_file(const std::filesystem::path& path, const HashCache& cache) {
  // About 40 bytes of syntax and numbers an entry besides its path and hash: the buffer is sized once.
  size_t size = 2;
  for (const auto& [p, e] : cache) size += p.size() + e.h.size() + 64;
  return json::with_text(cache, size, [&](std::string_view text) { return replace_file(path, text); });
}

uint64_t mtime_ns(std::filesystem::file_time_type t) {
  const auto since_1970 = std::chrono::file_clock::to_sys(t).time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

}  // namespace vl
