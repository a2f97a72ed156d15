#include "update/install_state.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "app/data_dir.hpp"

namespace vl {

namespace {

constexpr std::string_view kStateFile = "state.json";
constexpr std::string_view kCacheFile = "cache.json";

// Makes the folders, writes the "tmp" sibling and renames it over the file.
Result<void> replace_file(const std::filesystem::path& root, std::string_view name, std::string_view bytes) {
  auto data = DataDir::open_making(root);
  if (!data) return std::unexpected(from_io_error_at(data.error(), root));
  if (auto r = data->write(name, bytes, "tmp"); !r) return std::unexpected(from_io_error_at(r.error(), data->path(name)));
  return {};
}

template <class T>
std::optional<T> read_json_file(const std::filesystem::path& root, std::string_view name) {
  auto text = read_data_file(root, name);
  if (!text) return std::nullopt;
  auto v = json::from_text<T>(*text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace

LocalState read_state_file(const std::filesystem::path& root) {
  return read_json_file<LocalState>(root, kStateFile).value_or(LocalState{});
}

Result<void> write_state_file(const std::filesystem::path& root, const LocalState& state) {
  return replace_file(root, kStateFile, json::to_text(state));
}

HashCache read_cache_file(const std::filesystem::path& root) {
  return read_json_file<HashCache>(root, kCacheFile).value_or(HashCache{});
}

Result<void> write_cache_file(const std::filesystem::path& root, const HashCache& cache) {
  // About 40 bytes of syntax and numbers an entry besides its path and hash: the buffer is sized once.
  size_t size = 2;
  for (const auto& [p, e] : cache) size += p.size() + e.h.size() + 64;
  return json::with_text(cache, size, [&](std::string_view text) { return replace_file(root, kCacheFile, text); });
}

uint64_t mtime_ns(std::filesystem::file_time_type t) {
  const auto since_1970 = std::chrono::file_clock::to_sys(t).time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

}  // namespace vl
