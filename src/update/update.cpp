#include "update/update.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <asio/experimental/concurrent_channel.hpp>
#include <fmt/format.h>

#include "app/data_dir.hpp"
#include "platform/game_dir.hpp"
#include "update/check.hpp"
#include "update/folded_paths.hpp"
#include "update/install_state.hpp"
#include "update/manifest.hpp"
#include "update/same_entry.hpp"
#include "util/crypto.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {

// Items run in index order, at most `width` at once, the next starting whenever one ends. The first failure
// stops new items from starting and raises the cancel flag, so transfers still running stop at their next
// piece and block installations before their next group; the lanes are then waited for, so nothing outlives
// the phase. Answers that first failure.
struct LaneRun {
  size_t count = 0;
  std::function<Task<Result<void>>(size_t)> item;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::optional<CommandError> first_error;
};

Task<void> lane(std::shared_ptr<LaneRun> run) {
  for (;;) {
    if (run->failed.load()) break;
    const size_t i = run->next.fetch_add(1);
    if (i >= run->count) break;
    Result<void> r;
    try {
      r = co_await run->item(i);
    } catch (const std::exception& e) {
      r = std::unexpected(io_error_text(e.what()));
    }
    if (!r) {
      std::lock_guard g(run->lock);
      if (!run->first_error) {
        run->first_error = std::move(r.error());
        run->failed.store(true);
        run->cancel->store(true);
      }
    }
  }
}

Task<Result<void>> run_limited(size_t count, size_t width, std::function<Task<Result<void>>(size_t)> item,
                               std::shared_ptr<std::atomic<bool>> cancel) {
  if (count == 0) co_return Result<void>{};
  auto run = std::make_shared<LaneRun>();
  run->count = count;
  run->item = std::move(item);
  run->cancel = std::move(cancel);
  const size_t lanes = std::min(width, count);
  auto ex = co_await asio::this_coro::executor;
  asio::experimental::concurrent_channel<void(asio::error_code, int)> ended(ex, lanes);
  for (size_t l = 0; l < lanes; ++l)
    asio::co_spawn(ex, lane(run), [&ended](std::exception_ptr) { ended.try_send(asio::error_code{}, 0); });
  for (size_t l = 0; l < lanes; ++l) co_await ended.async_receive(asio::use_awaitable);
  if (run->first_error) co_return std::unexpected(std::move(*run->first_error));
  co_return Result<void>{};
}

// Memory for downloaded blocks, handed from one block to the next: at most kBlocksAtOnce blocks are held at
// a time, and filling a fresh buffer of a few MiB costs a page fault per 4 KiB, which over an install of
// hundreds of blocks weighed as much as hashing them.
class BlockBuffers {
 public:
  std::string take() {
    std::lock_guard g(lock_);
    if (free_.empty()) return {};
    std::string b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void give_back(std::string b) {
    std::lock_guard g(lock_);
    if (free_.size() < kBlocksAtOnce) free_.push_back(std::move(b));
  }

 private:
  std::mutex lock_;
  std::vector<std::string> free_;
};

// What the items of one download phase share.
struct Phase {
  std::shared_ptr<AppState> state;
  fs::path root;
  fs::path tmp;
  std::shared_ptr<ProgressCounters> counters;
  std::shared_ptr<SharedRecords> records;
  // The game folder and its folders, opened once for every installing job of the update; null when the
  // folder could not be opened, each job then opening it (and failing) on its own.
  std::shared_ptr<InstallFolder> folder;
  std::mutex fallback_lock;
  std::vector<ContentGroup> fallback;
  BlockBuffers buffers;
};

struct BlockBytes {
  std::string bytes;
  std::string hash;
};

// Hands a block's groups back as objects, under the fallback lock.
void fall_back(Phase& ph, const WholeBlock& wb, uint64_t take_back) {
  std::lock_guard g(ph.fallback_lock);
  requeue_block_objects(wb, take_back, *ph.counters, ph.fallback);
}

void add_fallback(Phase& ph, std::vector<BlockGroup> failed) {
  std::lock_guard g(ph.fallback_lock);
  for (auto& bg : failed) ph.fallback.push_back(std::move(bg.group));
}

// The downloaded block, read beneath the game folder straight into its string: an install of many small
// files reads hundreds of blocks, and a second copy through a reading buffer (with a zeroed string to copy
// into) cost a fifth of its time. Each piece is hashed as soon as it is read, while it is still in the
// processor's cache: hashing the whole block after reading it fetched every byte from memory a second time.
// One byte past the size the manifest gives is as good as the rest of a longer file: the block is then of
// no use, and its digest is not worth taking. `bytes` is a buffer to reuse (its content is replaced).
Result<BlockBytes> read_block_file(const platform::GameDir& dir, const fs::path& file, uint64_t size,
                                   std::string bytes) {
  constexpr size_t kPiece = 256 * 1024;
  auto rel = dir.relative(file);
  auto fd = rel ? dir.open_read(*rel) : std::unexpected(EXDEV);
  if (!fd) return std::unexpected(from_io_error_at(fd.error(), file));
  // Room for what the file holds now, up to one byte past the size (it may still grow while read).
  auto meta = platform::GameDirFolders::meta_of(fd->get());
  if (!meta) return std::unexpected(from_io_error_at(meta.error(), file));
  bytes.clear();  // nothing to keep should the buffer have to grow
  int error = 0;
  Sha256 sha;
  bytes.resize_and_overwrite(static_cast<size_t>(std::min(meta->size, size)) + 1, [&](char* p, size_t n) {
    size_t got = 0;
    while (got < n) {
      auto r = platform::read_some(fd->get(), p + got, std::min(n - got, kPiece));
      if (!r) {
        error = r.error();
        break;
      }
      if (*r == 0) break;
      // Only the bytes within the size count: a longer file is refused whatever its digest.
      if (got < size)
        sha.update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(p + got),
                                            static_cast<size_t>(std::min<uint64_t>(*r, size - got))));
      got += *r;
    }
    return got;
  });
  if (error != 0) return std::unexpected(from_io_error_at(error, file));
  std::string hash = bytes.size() == size ? to_hex_lower(sha.finish()) : std::string();
  return BlockBytes{std::move(bytes), std::move(hash)};
}

Result<BlockBytes> read_block_file(const fs::path& root, const fs::path& file) {
  auto bytes = read_file_in(root, file);
  if (!bytes) return std::unexpected(from_io_error_at(bytes.error(), file));
  std::string hash = sha256_hex(*bytes);
  return BlockBytes{std::move(*bytes), std::move(hash)};
}

Task<Result<void>> run_block(std::shared_ptr<Phase> ph, const WholeBlock& wb) {
  AppState& s = *ph->state;
  fs::path file = ph->tmp / fmt::format("bloco-{}.vlb", wb.bloco.h);
  Result<void> got = co_await download_with_retry(s, block_url(s.config.patchUrl, wb.bloco.h), wb.bloco.h,
                                                  fs::path(file), ph->counters, wb.bloco.z);
  const bool cancelled = !got && got.error().code == "cancelled";
  if (cancelled) co_return got;
  if (!got) {
    (void)remove_file_in(ph->root, file);
    // The transfer has already taken back the bytes of its failed attempt.
    fall_back(*ph, wb, 0);
    co_return Result<void>{};
  }

  auto read_job = [&] {
    return ph->folder ? read_block_file(ph->folder->dir(), file, wb.bloco.z, ph->buffers.take())
                      : read_block_file(ph->root, file);
  };
  Result<BlockBytes> read = co_await run_blocking_or_io(read_job);
  if (!read) co_return std::unexpected(read.error());
  (void)remove_file_in(ph->root, file);
  auto block = std::make_shared<BlockBytes>(std::move(*read));

  if (block->bytes.size() != wb.bloco.z || block->hash != wb.bloco.h) {
    ph->buffers.give_back(std::move(block->bytes));
    fall_back(*ph, wb, wb.bloco.z);
    co_return Result<void>{};
  }

  auto install_job = [&] {
    if (ph->folder)
      return install_block_task(*ph->folder, block->bytes, wb.groups, update_state(*ph->state).cancel_flag,
                                *ph->counters, *ph->records);
    return install_block_task(ph->root, block->bytes, wb.groups, update_state(*ph->state).cancel_flag, *ph->counters,
                              *ph->records);
  };
  Result<std::vector<BlockGroup>> failed = co_await run_blocking_or_io(install_job);
  ph->buffers.give_back(std::move(block->bytes));
  if (!failed) co_return std::unexpected(failed.error());
  add_fallback(*ph, std::move(*failed));
  co_return Result<void>{};
}

Task<Result<void>> run_object(std::shared_ptr<Phase> ph, const ContentGroup& group) {
  const FileEntry& first = group.front();
  fs::path file = ph->tmp / (first.h.hex() + ".zst");
  Result<void> got = co_await fetch_object(*ph->state, first.h.hex(), fs::path(file), ph->counters, first.z);
  if (!got) co_return got;
  auto install_job = [&] {
    return ph->folder ? install_object_task(*ph->folder, file, group) : install_object_task(ph->root, file, group);
  };
  Result<std::vector<ScanRecord>> written = co_await run_blocking_or_io(install_job);
  if (!written) co_return std::unexpected(written.error());
  (void)remove_file_in(ph->root, file);
  ph->counters->add_files(group.size());
  ph->records->append(std::move(*written));
  co_return Result<void>{};
}

std::vector<std::string> generic_strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(p.generic_string());
  return out;
}

// For each relative path, the spelling of the release file it names with letter case folded when that
// spelling differs from its own; empty when it names no file of the release.
std::vector<std::string_view> own_spellings(const Manifest& m, const std::vector<std::string>& rels) {
  std::vector<std::string_view> out(rels.size());
  if (rels.empty()) return out;
  FoldedPathSet asked(rels.size());
  for (const auto& r : rels) asked.insert(r);
  std::vector<std::string_view> own(asked.size());
  for (const auto& e : m.files)
    if (auto at = asked.index_of(e.p)) own[*at] = e.p;
  for (size_t i = 0; i < rels.size(); ++i)
    if (std::string_view o = own[*asked.index_of(rels[i])]; o != rels[i]) out[i] = o;
  return out;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

Result<void> flush_game_folder(const fs::path& root) {
  auto dir = platform::GameDir::open(root);
  if (!dir) return std::unexpected(from_io_error_at(dir.error(), root));
  if (auto r = dir->sync(); !r) return std::unexpected(from_io_error_at(r.error(), root));
  return {};
}

Result<void> record_written_files(const fs::path& root, const HashCache& cache,
                                  const std::function<Result<void>(const fs::path&)>& flush) {
  if (auto r = flush(root); !r) return r;
  return write_cache_file(root, cache);
}

void requeue_block_objects(const WholeBlock& block, uint64_t take_back, ProgressCounters& counters,
                           std::vector<ContentGroup>& fallback) {
  counters.take_back_bytes(take_back);
  counters.add_extra_total(static_cast<int64_t>(block.needed_z) - static_cast<int64_t>(block.bloco.z));
  for (const auto& bg : block.groups) fallback.push_back(bg.group);
}

Task<Result<void>> download_and_install(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app,
                                        const Manifest& manifest, std::vector<FileEntry> write_list,
                                        std::shared_ptr<SharedRecords> records) {
  auto ph = std::make_shared<Phase>();
  ph->state = state;
  ph->root = state->root;
  ph->tmp = pasta_launcher(state->root) / "tmp";
  ph->counters = std::make_shared<ProgressCounters>();
  ph->records = std::move(records);

  const size_t files_total = write_list.size();
  {
    // One record a file written: room for all of them at once, rather than moving every record already
    // made each time the list grows, under the lock the installing jobs wait on.
    std::lock_guard g(ph->records->lock);
    ph->records->list.reserve(ph->records->list.size() + files_total);
  }
  DownloadPlan plan = plan_downloads(form_content_groups(std::move(write_list)), manifest.blocos);
  // Made beneath the game folder: a link planted at it or above it is replaced by a real folder.
  if (auto data = DataDir::open_making(state->root); !data)
    co_return std::unexpected(from_io_error_at(data.error(), state->root));
  else if (auto made = data->make_folder("tmp"); !made)
    co_return std::unexpected(from_io_error_at(made.error(), ph->tmp));
  if (auto folder = InstallFolder::open(state->root)) ph->folder = std::move(*folder);

  uint64_t base_total = 0;
  for (const auto& wb : plan.blocks) base_total += wb.bloco.z;
  for (const auto& g : plan.objects) base_total += g.front().z;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ProgressReporter reporter = spawn_progress_reporter(app, "download", base_total, files_total, ph->counters, stop);

  const auto& cancel = update_state(*state).cancel_flag;
  Result<void> result = co_await run_limited(
      plan.blocks.size(), kBlocksAtOnce, [&](size_t i) { return run_block(ph, plan.blocks[i]); }, cancel);
  if (result) {
    std::vector<ContentGroup> objects = std::move(plan.objects);
    {
      std::lock_guard g(ph->fallback_lock);
      for (auto& group : ph->fallback) objects.push_back(std::move(group));
      ph->fallback.clear();
    }
    result = co_await run_limited(
        objects.size(), kObjectsAtOnce, [&](size_t i) { return run_object(ph, objects[i]); }, cancel);
  }

  stop->store(true);
  co_await reporter.join();
  if (!result) cancel->store(true);
  co_return result;
}

Task<Result<CheckResult>> run_update(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app) {
  AppState& s = *state;
  if (s.local) co_return std::unexpected(CommandError::make("io", "modo de teste local: nada a baixar"));
  UpdateState& st = update_state(s);
  auto busy = begin_busy(s.update_ctl, st);
  if (!busy) co_return std::unexpected(std::move(busy.error()));

  co_await st.plan_lock.lock();
  std::shared_ptr<UpdatePlan> plan = std::move(st.plan);
  st.plan.reset();
  st.plan_lock.unlock();
  if (!plan) co_return std::unexpected(CommandError::make("io", "nada a atualizar: verifique de novo"));

  const uint64_t needed = saturating_add(plan->write_bytes, kSpaceMargin);
  if (auto free = free_space(s.root); free && *free < needed)
    co_return std::unexpected(CommandError::make("space", fmt::format("{} livres, {} necessários", *free, needed)));

  std::set<std::string> seed_paths;
  for (const auto& e : plan->seeds) seed_paths.insert(e.p);
  // The plan is consumed here: its entries move into the write list rather than being held twice.
  std::vector<FileEntry> write_list = std::move(plan->to_fetch);
  write_list.insert(write_list.end(), std::make_move_iterator(plan->seeds.begin()),
                    std::make_move_iterator(plan->seeds.end()));
  plan->to_fetch = {};
  plan->seeds = {};
  auto records = std::make_shared<SharedRecords>();

  const Manifest& m = plan->manifest;
  HashCache& cache = plan->cache;
  // Views of the manifest's own paths: the manifest outlives every use of the set.
  std::unordered_set<std::string_view> listed;
  listed.reserve(m.files.size());
  for (const auto& e : m.files) listed.insert(e.p);

  // The plan's deletions as paths relative to the game folder; they are made beneath it, never through a
  // link, like every other change to the folder.
  std::vector<fs::path> deletes;
  std::unordered_set<std::string> deleting;
  if (auto dir = platform::GameDir::open(s.root)) {
    for (const auto& p : plan->deletes)
      if (auto rel = dir->relative(p)) {
        deleting.insert(rel->generic_string());
        deletes.push_back(std::move(*rel));
      }
  }

  // What an earlier release left where this one needs the other kind of thing (a file where a folder must
  // be, or the reverse) is cleared first when it is a link or only holds files this release no longer
  // lists: ones it removes or drops, or ones the cache knows from before.
  {
    auto may_clear = [&](const std::string& rel) {
      return !listed.contains(rel) && (deleting.contains(rel) || cache.contains(rel));
    };
    auto clear = [&] { clear_the_way(s.root, write_list, may_clear); };
    // Anything left in the way makes the writing fail with the path named.
    std::expected<void, std::string> cleared = co_await run_blocking_caught(clear);
    (void)cleared;
  }

  Result<void> done = co_await download_and_install(state, app, plan->manifest, std::move(write_list), records);

  {
    std::lock_guard g(records->lock);
    // The records are done with once they are in the cache: their paths move there.
    std::vector<HashCache::Item> written;
    written.reserve(records->list.size());
    for (auto& r : records->list)
      if (!seed_paths.contains(r.path)) {
        if (!r.hash.is_digest()) continue;  // a record always carries a digest
        written.push_back(HashCache::Item{std::move(r.path), CacheEntry{r.size, r.mtime, r.hash.digest()}});
      }
    records->list = {};
    cache.assign_all(std::move(written));
  }
  cache.erase_if([&](std::string_view p) { return !listed.contains(p); });
  auto record = [&] { return record_written_files(s.root, cache); };
  Result<void> recorded = co_await run_blocking_or_io(record);
  if (!recorded) co_return std::unexpected(std::move(recorded.error()));
  if (!done) co_return std::unexpected(std::move(done.error()));

  if (auto dir = platform::GameDir::open(s.root)) {
    const std::vector<std::string> rels = generic_strings(deletes);
    const std::vector<std::string_view> own = own_spellings(m, rels);
    // Another spelling of a release file goes only while it is another entry: the folder may have changed
    // since the check, and an entry that is the release's own file was just written.
    for (size_t i = 0; i < rels.size(); ++i)
      if (own[i].empty() || !same_entry(*dir, rels[i], own[i])) (void)dir->unlink(deletes[i]);
  }

  if (auto w = write_state_file(s.root, LocalState{m.version, m.seq, true}); !w)
    co_return std::unexpected(std::move(w.error()));
  if (auto data = DataDir::open(s.root)) (void)data->game().remove_tree(data->rel("tmp"));

  write_progress(app, ProgressEvent{"finish", 1, 1, 0, 0, 0.0, std::nullopt});

  CheckResult r = status_offline(s, LocalState{m.version, m.seq, true});
  r.state = "ready";
  r.remoteVersion = m.version;
  uint64_t client_bytes = 0;
  for (const auto& e : m.files) client_bytes += e.s;
  r.clientBytes = client_bytes;
  r.tweaks = tweak_list(m.tweaks);
  r.folderNotEmpty = false;
  co_return r;
}

}  // namespace vl
