#include "update/install_state.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <system_error>

#include "app/data_dir.hpp"
#include "platform/read_bounds.hpp"
#include "util/text.hpp"

namespace vl {
namespace {
// The general reader's view of one entry: any text in "h", sorted out after reading.
struct CacheRecord {
  uint64_t s = 0;
  uint64_t m = 0;
  std::string h;
};

}  // namespace
}  // namespace vl

namespace vl::json {
template <>
struct Record<CacheRecord> {
  static constexpr std::string_view name = "CacheEntry";
  static constexpr auto fields =
      std::make_tuple(req("s", &CacheRecord::s), req("m", &CacheRecord::m), req("h", &CacheRecord::h));
};
}  // namespace vl::json

namespace vl {

namespace {

constexpr std::string_view kStateFile = "state.json";
constexpr std::string_view kCacheFile = "cache.json";

// Makes the folders, writes the "tmp" sibling and renames it over the file.
Result<void> replace_file(const std::filesystem::path& root, std::string_view name, std::string_view bytes) {
  auto data = DataDir::open_making(root);
  if (!data) return std::unexpected(from_io_error_at(data.error(), root));
  if (auto r = data->write(name, bytes, "tmp"); !r)
    return std::unexpected(from_io_error_at(r.error(), data->path(name)));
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

// 64 lower-case hexadecimal digits as their 32 bytes.
bool hash_from_hex(std::string_view hex, Sha256Digest& out) {
  if (hex.size() != 64) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < 32; ++i) {
    const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

void append_hash(BigString& out, const Sha256Digest& h) {
  constexpr char kHex[] = "0123456789abcdef";
  char text[66];
  text[0] = text[65] = '"';
  for (size_t i = 0; i < 32; ++i) {
    text[1 + 2 * i] = kHex[h[i] >> 4];
    text[2 + 2 * i] = kHex[h[i] & 0xF];
  }
  out.append(text, sizeof text);
}

// The text cache_text writes, read in one pass with no copy of it: no space, no escape in a path, the
// fields in the written order, the paths ascending. Anything else is left to the general reader (none).
std::optional<HashCache> parse_written_cache(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  auto take = [&](std::string_view lit) {
    if (static_cast<size_t>(end - p) < lit.size() || std::memcmp(p, lit.data(), lit.size()) != 0) return false;
    p += lit.size();
    return true;
  };
  auto number = [&](uint64_t& v) {
    if (p == end || *p < '0' || *p > '9' || (*p == '0' && p + 1 < end && p[1] >= '0' && p[1] <= '9')) return false;
    const auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc{}) return false;
    p = r.ptr;
    return true;
  };
  if (!take("{")) return std::nullopt;
  // About 120 bytes of text an entry; the paths take less room than their text.
  HashCache out;
  out.reserve(text.size() / 100 + 1, text.size() / 2);
  if (take("}")) return p == end ? std::optional<HashCache>(std::move(out)) : std::nullopt;
  for (;;) {
    if (!take("\"")) return std::nullopt;
    const char* const key = p;
    while (p < end && *p != '"') {
      const auto c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == '\\') return std::nullopt;
      ++p;
    }
    if (p == end) return std::nullopt;
    const std::string_view path(key, static_cast<size_t>(p - key));
    ++p;
    CacheEntry e;
    if (!take(R"(:{"s":)") || !number(e.s) || !take(R"(,"m":)") || !number(e.m) || !take(R"(,"h":")"))
      return std::nullopt;
    if (end - p < 66 || p[64] != '"' || p[65] != '}' || !hash_from_hex({p, 64}, e.h)) return std::nullopt;
    p += 66;
    if (!is_valid_utf8(path) || !out.append_in_order(path, e)) return std::nullopt;
    if (take("}")) break;
    if (!take(",")) return std::nullopt;
  }
  return p == end ? std::optional<HashCache>(std::move(out)) : std::nullopt;
}

template <class T>
std::optional<T> read_json_file(const std::filesystem::path& root, std::string_view name, uint64_t max) {
  auto text = read_data_file(root, name, max);
  if (!text) return std::nullopt;
  auto v = json::from_text<T>(*text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace

LocalState read_state_file(const std::filesystem::path& root) {
  return read_json_file<LocalState>(root, kStateFile, bounds::kStateJson).value_or(LocalState{});
}

Result<void> write_state_file(const std::filesystem::path& root, const LocalState& state) {
  return replace_file(root, kStateFile, json::to_text(state));
}

HashCache read_cache_file(const std::filesystem::path& root) {
  auto text = read_data_file(root, kCacheFile, bounds::kCacheJson);
  if (!text) return {};
  return parse_cache_text(*text).value_or(HashCache{});
}

CacheFileRead read_cache_file_stamped(const std::filesystem::path& root) {
  CacheFileRead out;
  auto data = DataDir::open(root);
  if (!data) return out;
  // Looked at before it is read: a file replaced in between reads as another file later, never as this one.
  auto meta = data->look(kCacheFile);
  auto text = data->read(kCacheFile, bounds::kCacheJson);
  if (!text) return out;
  // The written form's reader takes only the text cache_text writes for what it reads, byte for byte.
  if (auto written = parse_written_cache(*text)) {
    out.cache = std::move(*written);
    if (meta && meta->kind == platform::EntryMeta::Kind::File && meta->size == text->size()) out.as_written = *meta;
    return out;
  }
  out.cache = parse_cache_text(*text).value_or(HashCache{});
  return out;
}

bool cache_file_is(const std::filesystem::path& root, const platform::EntryMeta& as_written) {
  auto data = DataDir::open(root);
  if (!data) return false;
  auto now = data->look(kCacheFile);
  return now && now->kind == platform::EntryMeta::Kind::File && now->device == as_written.device &&
         now->inode == as_written.inode && now->size == as_written.size && now->mtime_ns == as_written.mtime_ns &&
         now->ctime_ns == as_written.ctime_ns;
}

std::optional<HashCache> parse_cache_text(std::string_view text) {
  if (auto fast = parse_written_cache(text)) return fast;
  auto records = json::from_text<std::map<std::string, CacheRecord>>(text);
  if (!records) return std::nullopt;
  HashCache out;
  for (const auto& [p, r] : *records) {
    CacheEntry e{r.s, r.m, {}};
    if (hash_from_hex(r.h, e.h)) out.append_in_order(p, e);
  }
  return out;
}

Result<void> write_cache_file(const std::filesystem::path& root, const HashCache& cache) {
  return replace_file(root, kCacheFile, cache_text(cache));
}

BigString cache_text(const HashCache& cache) {
  // About 40 bytes of syntax and numbers an entry besides its path and hash: the buffer is sized once.
  size_t size = 2;
  for (const auto& [p, e] : cache) size += p.size() + 128;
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
    append_hash(out, e.h);
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

HashCache::HashCache(std::initializer_list<std::pair<std::string_view, CacheEntry>> items) {
  std::vector<Item> all;
  all.reserve(items.size());
  for (const auto& [p, e] : items) all.push_back(Item{std::string(p), e});
  assign_all(std::move(all));
}

void HashCache::reserve(size_t entries, size_t path_bytes) {
  slots_.reserve(entries);
  paths_.reserve(path_bytes);
}

void HashCache::add_path(Slot& s, std::string_view path) {
  s.off = paths_.size();
  s.len = static_cast<uint32_t>(path.size());
  paths_.insert(paths_.end(), path.begin(), path.end());
}

bool HashCache::append_in_order(std::string_view path, const CacheEntry& entry) {
  if (path.size() > UINT32_MAX) return false;
  if (!slots_.empty() && !(path_of(slots_.back()) < path)) return false;
  Slot s{0, 0, entry};
  add_path(s, path);
  slots_.push_back(s);
  return true;
}

size_t HashCache::lower_bound(std::string_view path) const {
  const auto it = std::partition_point(slots_.begin(), slots_.end(), [&](const Slot& s) { return path_of(s) < path; });
  return static_cast<size_t>(it - slots_.begin());
}

const CacheEntry* HashCache::find(std::string_view path) const {
  const size_t i = lower_bound(path);
  if (i == slots_.size() || path_of(slots_[i]) != path) return nullptr;
  return &slots_[i].entry;
}

const CacheEntry& HashCache::at(std::string_view path) const {
  const CacheEntry* e = find(path);
  if (!e) throw std::out_of_range("no cache entry for the path");
  return *e;
}

void HashCache::insert_or_assign(std::string_view path, const CacheEntry& entry) {
  std::vector<Item> one;
  one.push_back(Item{std::string(path), entry});
  assign_all(std::move(one));
}

void HashCache::assign_all(std::vector<Item> items) {
  // Paths already held are set in place; the new ones are sorted and merged in one pass. The new items are
  // sorted by position rather than moved about: an install's hundred thousand records are sorted here, on
  // one thread, after the writers have ended.
  std::vector<size_t> added;
  added.reserve(items.size());
  for (size_t k = 0; k < items.size(); ++k) {
    Item& it = items[k];
    const size_t i = slots_.empty() ? 0 : lower_bound(it.path);
    if (i < slots_.size() && path_of(slots_[i]) == it.path)
      slots_[i].entry = it.entry;
    else
      added.push_back(k);
  }
  if (added.empty()) return;
  // Of one path added twice, the later item wins: ties keep their order, and the last of a run is taken.
  std::stable_sort(added.begin(), added.end(), [&](size_t a, size_t b) { return items[a].path < items[b].path; });
  size_t kept = 0;
  for (size_t k = 0; k < added.size(); ++k) {
    if (k + 1 < added.size() && items[added[k + 1]].path == items[added[k]].path) continue;
    added[kept++] = added[k];
  }
  added.resize(kept);
  std::vector<Slot> merged;
  merged.reserve(slots_.size() + added.size());
  size_t bytes = paths_.size();
  for (size_t k : added) bytes += items[k].path.size();
  paths_.reserve(bytes);
  size_t a = 0;
  for (size_t k : added) {
    const Item& it = items[k];
    while (a < slots_.size() && path_of(slots_[a]) < it.path) merged.push_back(slots_[a++]);
    Slot s{0, 0, it.entry};
    add_path(s, it.path);
    merged.push_back(s);
  }
  while (a < slots_.size()) merged.push_back(slots_[a++]);
  slots_ = std::move(merged);
}

bool HashCache::operator==(const HashCache& o) const {
  if (size() != o.size()) return false;
  for (size_t i = 0; i < slots_.size(); ++i)
    if (path_of(slots_[i]) != o.path_of(o.slots_[i]) || !(slots_[i].entry == o.slots_[i].entry)) return false;
  return true;
}

uint64_t mtime_ns(std::filesystem::file_time_type t) {
  const auto since_1970 = std::chrono::file_clock::to_sys(t).time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

}  // namespace vl
