#include "update/install.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "update/decode.hpp"
#include "update/install_state.hpp"
#include "shared/paths.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {

// Where an entry goes: its path relative to the game folder (the manifest's own text, which the path rules
// have vetted: no empty, "." or ".." part, no leading "/"), the handle of its folder (made when missing),
// and its folder and name within that path. Full paths are put together only for errors and the rare
// replacement that needs more than one rename.
struct Place {
  std::string_view rel;
  int folder = -1;
  std::string_view folder_rel;
  std::string_view name;

  fs::path rel_path() const { return fs::path(rel); }
  fs::path folder_path() const { return fs::path(folder_rel); }
  ErrorPath full(const fs::path& root, std::string_view suffix = {}) const {
    return ErrorPath(root, folder_rel, name, suffix);
  }
};

Result<Place> place_of(InstallFolder& f, const FileEntry& e) {
  if (!game_path_accepted(e.p)) return std::unexpected(game_path_refusal(e.p));
  const std::string_view p = e.p;
  const size_t slash = p.rfind('/');
  const std::string_view folder_rel = slash == std::string_view::npos ? std::string_view{} : p.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  auto folder = f.folders().made(folder_rel);
  if (!folder) {
    const fs::path& root = f.dir().root();
    return std::unexpected(from_io_error_at(folder.error(), folder_rel.empty() ? root : root / fs::path(folder_rel)));
  }
  return Place{p, *folder, folder_rel, name};
}

// Moves the staging file onto the place's target: one rename when nothing is in the way, else the whole
// road of replace_file (a read-only or held target, the set-aside as a last resort).
Result<void> move_into_place(InstallFolder& f, const Place& place, const std::string& staging) {
  if (platform::GameDirFolders::rename_in(place.folder, staging, std::string(place.name))) return {};
  return replace_file(f.dir(), place.folder_path() / staging, place.rel_path());
}

// Copies one open file onto another; an error names the file it came from.
Result<void> copy_bytes(int in, int out, const ErrorPath& from, const ErrorPath& to) {
  bool reading = false;
  if (int e = platform::copy_rest(in, out, reading); e != 0)
    return std::unexpected(from_io_error_at(e, reading ? from.get() : to.get()));
  return {};
}

// Copies the first target of a group to a fresh staging file of another place; answers what it wrote.
Result<platform::EntryMeta> copy_to_staging(InstallFolder& f, const Place& from, const Place& to,
                                            const std::string& staging) {
  const fs::path& root = f.dir().root();
  auto in = platform::GameDirFolders::open_read_in(from.folder, std::string(from.name));
  if (!in) return std::unexpected(from_io_error_at(in.error(), from.full(root).get()));
  const ErrorPath staging_full(root, to.folder_rel, staging);
  auto out = platform::GameDirFolders::create_in(to.folder, staging);
  if (!out) return std::unexpected(from_io_error_at(out.error(), staging_full.get()));
  if (auto r = copy_bytes(in->get(), out->get(), from.full(root), staging_full); !r) return std::unexpected(r.error());
  auto meta = platform::GameDirFolders::meta_of(out->get());
  if (!meta) return std::unexpected(from_io_error_at(meta.error(), to.full(root).get()));
  if (int e = platform::close_file(*out); e != 0) return std::unexpected(from_io_error_at(e, staging_full.get()));
  return *meta;
}

ScanRecord record_of(const FileEntry& e, const ObjectHash& hash, const platform::EntryMeta& meta) {
  return ScanRecord{e.p, hash, meta.size, meta.mtime_ns.value_or(0)};
}

// Decodes the content once into the first target and copies it to every other path of the group. A small
// file costs its staging file's creation, its writes, one look through the open file, the close and the
// rename: its folder is made and opened once for the whole install, and the staging name is cleared only
// when something stands there. The look is taken before the close: a rename changes neither size nor time.
Result<std::vector<ScanRecord>> install_group(InstallFolder& f, CompressedInput in, const ContentGroup& group) {
  const fs::path& root = f.dir().root();
  const FileEntry& first = group.front();
  const std::string hash = first.h.hex();
  auto first_place = place_of(f, first);
  if (!first_place) return std::unexpected(first_place.error());
  const Place& fp = *first_place;
  const std::string staging = std::string(fp.name) + ".vlnew";
  WrittenMeta written{fp.full(root), {}};
  {
    const ErrorPath staging_full = fp.full(root, ".vlnew");
    auto out = platform::GameDirFolders::create_in(fp.folder, staging);
    if (!out) return std::unexpected(from_io_error_at(out.error(), staging_full.get()));
    auto r = decode_into(in, std::move(*out), staging_full, first.s, hash, &written);
    if (!r) {
      platform::GameDirFolders::unlink_in(fp.folder, staging);
      return std::unexpected(r.error());
    }
  }
  if (auto r = move_into_place(f, fp, staging); !r) return std::unexpected(r.error());

  std::vector<ScanRecord> records;
  records.reserve(group.size());
  records.push_back(record_of(first, first.h, written.meta));
  for (size_t i = 1; i < group.size(); ++i) {
    const FileEntry& e = group[i];
    auto place = place_of(f, e);
    if (!place) return std::unexpected(place.error());
    const std::string copy = std::string(place->name) + ".vlnew";
    auto meta = copy_to_staging(f, fp, *place, copy);
    if (!meta) {
      platform::GameDirFolders::unlink_in(place->folder, copy);
      return std::unexpected(meta.error());
    }
    if (auto r = move_into_place(f, *place, copy); !r) return std::unexpected(r.error());
    records.push_back(record_of(e, first.h, *meta));
  }
  return records;
}

}  // namespace

// --- installing -----------------------------------------------------------------------------------------

void SharedRecords::append(std::vector<ScanRecord> records) {
  std::lock_guard g(lock);
  list.insert(list.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
}

Result<std::shared_ptr<InstallFolder>> InstallFolder::open(const fs::path& root) {
  auto dir = platform::GameDir::open(root);
  if (!dir) return std::unexpected(from_io_error_at(dir.error(), root));
  return std::make_shared<InstallFolder>(std::move(*dir));
}

Result<std::vector<ScanRecord>> install_object_task(InstallFolder& folder, const fs::path& object_file,
                                                    const ContentGroup& group) {
  auto in = CompressedInput::open(folder.dir().root(), object_file);
  if (!in) return std::unexpected(in.error());
  return install_group(folder, std::move(*in), group);
}

Result<std::vector<ScanRecord>> install_object_task(const fs::path& root, const fs::path& object_file,
                                                    const ContentGroup& group) {
  auto in = CompressedInput::open(root, object_file);
  if (!in) return std::unexpected(in.error());
  auto folder = InstallFolder::open(root);
  if (!folder) return std::unexpected(folder.error());
  return install_group(**folder, std::move(*in), group);
}

namespace {

Result<std::vector<BlockGroup>> install_blocks(InstallFolder* folder, const CommandError* no_folder,
                                               std::string_view block, const std::vector<BlockGroup>& groups,
                                               const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                               ProgressCounters& counters, SharedRecords& records) {
  std::vector<BlockGroup> failed;
  // The block's records join the shared list together, once the task ends however it ends: six jobs taking
  // the list's lock for every small file kept waiting on one another.
  struct Batch {
    SharedRecords& to;
    std::vector<ScanRecord> list;
    ~Batch() {
      if (!list.empty()) to.append(std::move(list));
    }
  } batch{records, {}};
  for (const BlockGroup& bg : groups) {
    if (cancel_flag && cancel_flag->load()) return std::unexpected(CommandError::make("cancelled", "cancelado"));
    const FileEntry& first = bg.group.front();
    // A reference the manifest's validation did not vet may point past the block: it then decodes short
    // and the group falls back to an object download.
    std::string_view slice;
    if (bg.offset < block.size())
      slice = block.substr(bg.offset, std::min<uint64_t>(first.z, block.size() - bg.offset));
    auto r = folder ? install_group(*folder, CompressedInput::of_bytes(slice), bg.group)
                    : Result<std::vector<ScanRecord>>(std::unexpected(*no_folder));
    if (r) {
      uint64_t n = r->size();
      if (batch.list.empty()) batch.list.reserve(groups.size());
      batch.list.insert(batch.list.end(), std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
      counters.add_files(n);
    } else {
      counters.add_extra_total(static_cast<int64_t>(first.z));
      failed.push_back(bg);
    }
  }
  return failed;
}

}  // namespace

Result<std::vector<BlockGroup>> install_block_task(InstallFolder& folder, std::string_view block,
                                                   const std::vector<BlockGroup>& groups,
                                                   const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                                   ProgressCounters& counters, SharedRecords& records) {
  return install_blocks(&folder, nullptr, block, groups, cancel_flag, counters, records);
}

Result<std::vector<BlockGroup>> install_block_task(const fs::path& root, std::string_view block,
                                                   const std::vector<BlockGroup>& groups,
                                                   const std::shared_ptr<std::atomic<bool>>& cancel_flag,
                                                   ProgressCounters& counters, SharedRecords& records) {
  // A folder that cannot be opened fails every group: the object downloads then report why.
  auto folder = InstallFolder::open(root);
  if (!folder) return install_blocks(nullptr, &folder.error(), block, groups, cancel_flag, counters, records);
  return install_blocks(folder->get(), nullptr, block, groups, cancel_flag, counters, records);
}

}  // namespace vl
