#include "app/data_dir.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/files.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {
const fs::path kData = fs::path("user") / "launcher";

// Whether the regular file `rel` holds exactly `bytes`, compared a piece at a time: a large file is never
// held twice in memory. Any failure to look or read answers no.
bool holds(const platform::GameDir& game, const fs::path& rel, std::string_view bytes) {
  auto meta = game.lstat(rel);
  if (!meta || meta->kind != platform::EntryMeta::Kind::File || meta->size != bytes.size()) return false;
  auto f = game.open_read(rel);
  if (!f) return false;
  std::string piece(std::min<size_t>(bytes.size(), 1 << 20) + 1, '\0');
  size_t at = 0;
  for (;;) {
    auto n = platform::read_some(f->get(), piece.data(), piece.size());
    if (!n) return false;
    if (*n == 0) return at == bytes.size();
    if (*n > bytes.size() - at || bytes.compare(at, *n, std::string_view(piece.data(), *n)) != 0) return false;
    at += *n;
  }
}
}  // namespace

std::expected<DataDir, int> DataDir::open(const fs::path& base) {
  auto game = platform::GameDir::open(base);
  if (!game) return std::unexpected(game.error());
  return DataDir(std::move(*game));
}

std::expected<DataDir, int> DataDir::open_making(const fs::path& base) {
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return std::unexpected(ec.value());
  return open(base);
}

fs::path DataDir::rel(const fs::path& name) const { return name.empty() ? kData : kData / name; }

fs::path DataDir::path(const fs::path& name) const { return game_.root() / rel(name); }

std::expected<std::string, int> DataDir::read(const fs::path& name, uint64_t max) const {
  return game_.read_all(rel(name), max);
}

std::expected<void, int> DataDir::write(const fs::path& name, std::string_view bytes, std::string_view tmp_ext) const {
  const fs::path r = rel(name);
  if (auto made = game_.make_own_dirs(r.parent_path()); !made) return made;
  // A file that already holds these very bytes is left as it is: replacing it would change nothing and
  // cost a flush to disk (a large game's cache.json is written again by every check of an unchanged
  // folder). The look never follows a link, so a link at the name is still replaced.
  if (holds(game_, r, bytes)) return {};
  return game_.write_replacing(r, bytes, tmp_ext);
}

std::expected<void, int> DataDir::remove(const fs::path& name) const { return game_.unlink(rel(name)); }

std::expected<platform::EntryMeta, int> DataDir::look(const fs::path& name) const { return game_.lstat(rel(name)); }

std::expected<void, int> DataDir::make_folder(const fs::path& name) const { return game_.make_own_dirs(rel(name)); }

std::expected<std::string, int> read_data_file(const fs::path& base, const fs::path& name, uint64_t max) {
  auto d = DataDir::open(base);
  if (!d) return std::unexpected(d.error());
  return d->read(name, max);
}

std::expected<void, int> write_data_file(const fs::path& base, const fs::path& name, std::string_view bytes,
                                         std::string_view tmp_ext) {
  auto d = DataDir::open_making(base);
  if (!d) return std::unexpected(d.error());
  return d->write(name, bytes, tmp_ext);
}

std::expected<void, int> remove_data_file(const fs::path& base, const fs::path& name) {
  auto d = DataDir::open(base);
  if (!d) return std::unexpected(d.error());
  return d->remove(name);
}

namespace {

struct Beneath {
  platform::GameDir dir;
  fs::path rel;
};

std::optional<Beneath> beneath(const fs::path& base, const fs::path& full) {
  auto dir = platform::GameDir::open(base);
  if (!dir) return std::nullopt;
  auto rel = dir->relative(full);
  if (!rel) return std::nullopt;
  return Beneath{std::move(*dir), std::move(*rel)};
}

}  // namespace

std::expected<platform::FileHandle, int> open_file_in(const fs::path& base, const fs::path& full) {
  if (auto b = beneath(base, full)) return b->dir.open_read(b->rel);
  return platform::open_file_read(full);
}

std::expected<platform::FileHandle, int> create_file_in(const fs::path& base, const fs::path& full) {
  if (auto b = beneath(base, full)) return b->dir.create_file(b->rel);
  return platform::create_file_writing(full);
}

std::expected<std::string, int> read_file_in(const fs::path& base, const fs::path& full, uint64_t max) {
  if (auto b = beneath(base, full)) return b->dir.read_all(b->rel, max);
  return platform::read_file(full, max);
}

std::expected<void, int> remove_file_in(const fs::path& base, const fs::path& full) {
  if (auto b = beneath(base, full)) return b->dir.unlink(b->rel);
  auto meta = platform::file_meta(full);
  if (!meta) return std::unexpected(ENOENT);
  if (!meta->regular) return std::unexpected(EPERM);
  return platform::remove_file(full);
}

}  // namespace vl
