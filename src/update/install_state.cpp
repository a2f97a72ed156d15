#include "update/install_state.hpp"

#include <cerrno>
#include <charconv>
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

// JSON string escaping as the record writer does it: quote and backslash escaped, control characters as
// their short escape or \u00XX in upper case, every other byte as it is.
void append_json_string(BigString& out, std::string_view s) {
  out.push_back('"');
  size_t plain = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        constexpr char kHex[] = "0123456789ABCDEF";
        const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(u, sizeof u);
      }
    }
  }
  out.append(s.data() + plain, s.size() - plain);
  out.push_back('"');
}

void append_number(BigString& out, uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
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
  return replace_file(root, kCacheFile, cache_text(cache));
}

BigString cache_text(const HashCache& cache) {
  // About 40 bytes of syntax and numbers an entry besides its path and hash: the buffer is sized once.
  size_t size = 2;
  for (const auto& [p, e] : cache) size += p.size() + e.h.size() + 64;
  BigString out;
  out.reserve(size);
  out.push_back('{');
  bool first = true;
  for (const auto& [p, e] : cache) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, p);
    out.append(R"(:{"s":)");
    append_number(out, e.s);
    out.append(R"(,"m":)");
    append_number(out, e.m);
    out.append(R"(,"h":)");
    append_json_string(out, e.h);
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

uint64_t mtime_ns(std::filesystem::file_time_type t) {
  const auto since_1970 = std::chrono::file_clock::to_sys(t).time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

}  // namespace vl
