#include "update/scan.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include <asio/experimental/concurrent_channel.hpp>

#include "platform/game_dir.hpp"
#include "platform/pages.hpp"
#include "shared/paths.hpp"
#include "util/crypto.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = 1 << 20;

}  // namespace

namespace {

// Runs `chunk(begin, end)` over [0, n) in chunks of kChunkFiles entries, on up to four threads (the calling
// one among them) that each take the next chunk as they free up: a folder slower to look at than the
// others (colder, or on a busier disk) then holds up no thread but the one in it. A large installation is
// bound by one metadata call a file; a thread costs about what a hundred of those calls do, so 10,000
// files are worth four threads. Answers the number of chunks; `chunk` is called once for each.
constexpr size_t kChunkFiles = 512;

size_t chunks_of(size_t n) { return std::max<size_t>(1, (n + kChunkFiles - 1) / kChunkFiles); }

template <class F>
size_t side_by_side(size_t n, F chunk) {
  constexpr size_t kThreadMin = 2048;
  const size_t chunks = chunks_of(n);
  const size_t threads = std::clamp<size_t>(n / kThreadMin, 1, 4);
  std::atomic<size_t> next{0};
  auto take = [&] {
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < chunks;)
      chunk(k * kChunkFiles, std::min(n, (k + 1) * kChunkFiles), k);
  };
  {
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(take);
    take();
  }
  return chunks;
}

size_t slot_of(std::string_view p, size_t mask) { return std::hash<std::string_view>{}(p)&mask; }

}  // namespace

KnownFiles::KnownFiles(HashCache cache) : cache_(std::move(cache)) {
  looks_.reserve(cache_.size());
  for (const auto& [p, e] : cache_) looks_.push_back(Look{p, &e});
  size_t n = 16;
  while (n < 2 * looks_.size()) n *= 2;
  slots_.assign(n, 0);
  const size_t mask = n - 1;
  for (size_t i = 0; i < looks_.size(); ++i) {
    size_t at = slot_of(looks_[i].path, mask);
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<uint32_t>(i + 1);
  }
}

std::optional<platform::EntryMeta> KnownFiles::Look::meta() const {
  if (!found) return std::nullopt;
  platform::EntryMeta m;
  m.kind = kind;
  m.size = size;
  if (has_mtime) m.mtime_ns = mtime_ns;
  return m;
}

const KnownFiles::Look* KnownFiles::find(std::string_view p) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t at = slot_of(p, mask);; at = (at + 1) & mask) {
    const uint32_t i = slots_[at];
    if (i == 0) return nullptr;
    if (looks_[i - 1].path == p) return &looks_[i - 1];
  }
}

const KnownFiles::Look* KnownFiles::find_next(std::string_view p, size_t& next) const {
  const Look* l = next < looks_.size() && looks_[next].path == p ? &looks_[next] : find(p);
  if (l) next = static_cast<size_t>(l - looks_.data()) + 1;
  return l;
}

HashCache KnownFiles::take_cache() && {
  looks_.clear();
  slots_.clear();
  return std::move(cache_);
}

KnownFiles KnownFiles::look(const fs::path& root, HashCache cache, const std::atomic<bool>* stop) {
  KnownFiles k(std::move(cache));
  const auto dir = platform::GameDir::open(root);
  if (!dir) return k;  // nothing looked at: the quick check finds the folder as it is then
  std::vector<std::vector<FolderStamp>> stamps(chunks_of(k.looks_.size()));
  side_by_side(k.looks_.size(), [&](size_t begin, size_t end, size_t chunk) {
    platform::GameDirLooker looker(*dir);
    std::vector<FolderStamp>& seen = stamps[chunk];
    for (size_t i = begin; i < end; ++i) {
      if (stop && i % 256 == 0 && stop->load(std::memory_order_relaxed)) return;
      Look& l = k.looks_[i];
      // A key the manifest could not name is of no use, and is not to be looked up in the folder.
      if (!game_path_accepted(l.path)) continue;
      l.accepted = true;
      if (auto m = looker.lstat(l.path)) {
        l.found = true;
        l.kind = m->kind;
        l.size = m->size;
        l.has_mtime = m->mtime_ns.has_value();
        l.mtime_ns = m->mtime_ns.value_or(0);
      }
      l.looked = true;
      // The looker opens each folder once for a run of its files; it is stamped as it was opened.
      if (looker.folder_meta() && (seen.empty() || seen.back().path != looker.folder()))
        seen.push_back(FolderStamp{std::string(looker.folder()), *looker.folder_meta()});
    }
  });
  size_t n = 0;
  for (const auto& s : stamps) n += s.size();
  k.folders_.reserve(n);
  for (auto& s : stamps) std::move(s.begin(), s.end(), std::back_inserter(k.folders_));
  return k;
}

size_t KnownFiles::forget_changed(const platform::GameDir& dir, uint64_t since) {
  // A folder is stamped once for each run of its files: it is checked once.
  std::unordered_set<std::string_view> checked, changed;
  for (const FolderStamp& f : folders_)
    if (checked.insert(f.path).second && changed_since(dir, f, since)) changed.insert(f.path);
  if (changed.empty()) return 0;
  for (Look& l : looks_)
    if (l.looked && changed.contains(folder_of(l.path))) {
      l.looked = false;
      l.found = false;
    }
  return changed.size();
}

namespace {

// The quick check of entries [begin, end): what to fetch and what to hash, in manifest order.
struct QuickSlice {
  std::vector<FileEntry> to_fetch;
  std::vector<HashJob> jobs;
  std::optional<CommandError> refused;  // the first path the rules refuse; the slice stops there
};

// The game folder, opened by the first chunk that has a file to look at and shared by the others.
class SharedFolder {
 public:
  explicit SharedFolder(const fs::path& root) : root_(root) {}
  // Null when the folder cannot be opened.
  const platform::GameDir* get() {
    std::call_once(once_, [&] {
      if (auto d = platform::GameDir::open(root_)) dir_.emplace(std::move(*d));
    });
    return dir_ ? &*dir_ : nullptr;
  }

 private:
  const fs::path& root_;
  std::once_flag once_;
  std::optional<platform::GameDir> dir_;
};

QuickSlice quick_check_slice(SharedFolder& folder, const fs::path& root, const std::vector<FileEntry>& entries,
                             size_t begin, size_t end, const KnownFiles& known, bool full) {
  QuickSlice out;
  // A folder that cannot be opened holds nothing usable: every file is fetched (and the install then says
  // why it cannot write there).
  std::optional<platform::GameDirLooker> looker;
  bool tried_open = false;
  auto fresh_look = [&](std::string_view p) -> std::optional<platform::EntryMeta> {
    if (!tried_open) {
      tried_open = true;
      if (const platform::GameDir* dir = folder.get()) looker.emplace(*dir);
    }
    if (!looker) return std::nullopt;
    // The path rules have vetted `p`: its parts are the ones the folder is looked up by.
    if (auto m = looker->lstat(p)) return *m;
    return std::nullopt;
  };
  size_t next_known = 0;
  for (size_t i = begin; i < end; ++i) {
    const FileEntry& e = entries[i];
    // A cached path looked at ahead was put to the path rules then.
    const KnownFiles::Look* cached = known.find_next(e.p, next_known);
    if (!(cached && cached->accepted) && !game_path_accepted(e.p)) {
      out.refused = game_path_refusal(e.p);
      return out;
    }

    // One look at the name, beneath the folder, gives the type, size and time together; a cached path was
    // mostly looked at already while the manifest arrived. Links (the name-surrogate kind of reparse
    // point), at the name or at a folder above it, are never trusted as game files: they are fetched,
    // which replaces them; so is anything but a regular file.
    const std::optional<platform::EntryMeta> meta = cached && cached->looked ? cached->meta() : fresh_look(e.p);
    if (!meta || meta->kind != platform::EntryMeta::Kind::File || meta->size != e.s || !meta->mtime_ns) {
      // A missing file is seldom alone (a first install misses them all): room for the rest of the slice
      // at once, rather than moving every entry already copied each time the list grows.
      if (out.to_fetch.empty()) out.to_fetch.reserve(end - i);
      out.to_fetch.push_back(e);
      continue;
    }
    const uint64_t size = meta->size;
    const uint64_t m = *meta->mtime_ns;

    if (!full && cached) {
      if (const CacheEntry& c = *cached->entry; c.s == size && c.m == m) {
        // The cache still describes this very file: its hash decides without reading it.
        if (!e.h.matches(c.h)) out.to_fetch.push_back(e);
        continue;
      }
    }
    out.jobs.push_back(HashJob{e, root, *resolver_caminho_jogo(root, e.p), m});
  }
  return out;
}

}  // namespace

Result<QuickCheckResult> quick_check_task(const fs::path& root, const std::vector<FileEntry>& entries, KnownFiles known,
                                          bool full) {
  // Slices looked at side by side are joined in manifest order, so the result is the one a single pass gives.
  std::vector<QuickSlice> parts(chunks_of(entries.size()));
  SharedFolder folder(root);
  side_by_side(entries.size(), [&](size_t begin, size_t end, size_t k) {
    parts[k] = quick_check_slice(folder, root, entries, begin, end, known, full);
  });
  QuickCheckResult out;
  size_t fetch_total = 0, jobs_total = 0;
  for (const auto& part : parts) {
    fetch_total += part.to_fetch.size();
    jobs_total += part.jobs.size();
  }
  out.to_fetch.reserve(fetch_total);
  out.jobs.reserve(jobs_total);
  for (auto& part : parts) {
    out.to_fetch.insert(out.to_fetch.end(), std::make_move_iterator(part.to_fetch.begin()),
                        std::make_move_iterator(part.to_fetch.end()));
    out.jobs.insert(out.jobs.end(), std::make_move_iterator(part.jobs.begin()),
                    std::make_move_iterator(part.jobs.end()));
    if (part.refused) return std::unexpected(*part.refused);
  }
  out.cache = std::move(known).take_cache();
  return out;
}

namespace {

// Hashes an open file from its current position to its end.
std::expected<FileDigest, int> sha256_open_file(const platform::FileHandle& f, std::atomic<uint64_t>* counter) {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kChunk]);
  Sha256 sha;
  uint64_t total = 0;
  for (;;) {
    auto n = platform::read_some(f, std::span<uint8_t>(buf.get(), kChunk));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (counter) counter->fetch_add(*n, std::memory_order_relaxed);
    sha.update(std::span<const uint8_t>(buf.get(), *n));
    total += *n;
  }
  const Sha256Digest d = sha.finish();
  return FileDigest{total, d, to_hex_lower(d)};
}

}  // namespace

std::expected<FileDigest, int> sha256_file(const fs::path& path, std::atomic<uint64_t>* counter) {
  auto f = platform::open_for_reading(path);
  if (!f) return std::unexpected(f.error());
  return sha256_open_file(*f, counter);
}

Result<HashCheckResult> hash_check_task(const HashJob& job, const std::atomic<bool>& cancel,
                                        ProgressCounters& counters) {
  if (cancel.load()) return std::unexpected(CommandError::make("cancelled", "cancelado"));
  // Read beneath the folder like every other game file: a link swapped in since the quick check is not
  // followed out of it.
  auto dir = platform::GameDir::open(job.root);
  if (!dir) return std::unexpected(from_io_error_at(dir.error(), job.root));
  auto rel = dir->relative(job.full_path);
  if (!rel) return std::unexpected(from_io_error_at(EXDEV, job.full_path));
  auto fd = dir->open_read(*rel);
  if (!fd) return std::unexpected(from_io_error_at(fd.error(), job.full_path));
  auto d = sha256_open_file(*fd, &counters.bytes_done);
  if (!d) return std::unexpected(from_io_error_at(d.error(), job.full_path));
  counters.add_files(1);
  return HashCheckResult{job.entry, job.m, d->digest};
}

namespace {

// What the lanes share: the next job to take and the results in finishing order.
struct HashRun {
  std::vector<HashJob> jobs;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<ProgressCounters> counters;
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::vector<Result<HashCheckResult>> finished;
};

// One of at most four lanes: takes the next job whenever its previous one ends, so at most four files
// are hashed at once and none waits for a slower neighbour.
Task<void> hash_lane(std::shared_ptr<HashRun> run) {
  for (;;) {
    const size_t i = run->next.fetch_add(1);
    if (i >= run->jobs.size()) break;
    // The lane keeps `run` alive.
    auto job = [raw = run.get(), i] { return hash_check_task(raw->jobs[i], *raw->cancel, *raw->counters); };
    Result<HashCheckResult> r = co_await run_blocking_or_io(job);
    std::lock_guard g(run->lock);
    run->finished.push_back(std::move(r));
  }
  co_return;
}

}  // namespace

Task<Result<ScanResult>> hash_scan(std::shared_ptr<AppHandle> app, QuickCheckResult quick,
                                   std::shared_ptr<std::atomic<bool>> cancel) {
  ScanResult out{std::move(quick.to_fetch), std::move(quick.cache)};
  if (quick.jobs.empty()) co_return out;

  uint64_t total = 0;
  for (const auto& j : quick.jobs) total += j.entry.s;
  const uint64_t files_total = quick.jobs.size();

  auto run = std::make_shared<HashRun>();
  run->jobs = std::move(quick.jobs);
  run->cancel = std::move(cancel);
  run->counters = std::make_shared<ProgressCounters>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ProgressReporter reporter = spawn_progress_reporter(app, "scan", total, files_total, run->counters, stop);

  const size_t lanes = std::min(kHashJobsAtOnce, run->jobs.size());
  auto ex = co_await asio::this_coro::executor;
  asio::experimental::concurrent_channel<void(asio::error_code, int)> ended(ex, lanes);
  for (size_t l = 0; l < lanes; ++l)
    asio::co_spawn(ex, hash_lane(run), [&ended](std::exception_ptr) { ended.try_send(asio::error_code{}, 0); });
  for (size_t l = 0; l < lanes; ++l) co_await ended.async_receive(asio::use_awaitable);

  stop->store(true);
  co_await reporter.join();

  std::vector<HashCache::Item> hashed;
  hashed.reserve(run->finished.size());
  for (auto& r : run->finished) {
    if (!r) co_return std::unexpected(std::move(r.error()));
    const FileEntry& e = r->entry;
    hashed.push_back(HashCache::Item{e.p, CacheEntry{e.s, r->m, r->digest}});
    if (!e.h.matches(r->digest)) out.to_fetch.push_back(e);
  }
  out.cache_changed = !hashed.empty();
  out.cache.assign_all(std::move(hashed));
  co_return out;
}

Task<Result<ScanResult>> scan_folder(std::shared_ptr<AppHandle> app, fs::path root,
                                     const std::vector<FileEntry>& entries, KnownFiles known, bool full,
                                     std::shared_ptr<std::atomic<bool>> cancel) {
  auto job = [&root, &entries, &known, full] { return quick_check_task(root, entries, std::move(known), full); };
  Result<QuickCheckResult> quick = co_await run_blocking_or_io(job);
  if (!quick) co_return std::unexpected(std::move(quick.error()));
  co_return co_await hash_scan(std::move(app), std::move(*quick), std::move(cancel));
}

}  // namespace vl
