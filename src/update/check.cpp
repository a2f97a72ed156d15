#include "update/check.hpp"

#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "shared/prefs.hpp"
#include "platform/game_dir.hpp"
#include "update/folded_paths.hpp"
#include "update/folder_stamps.hpp"
#include "update/install.hpp"
#include "update/install_state.hpp"
#include "update/manifest.hpp"
#include "update/other_spellings.hpp"
#include "update/packages.hpp"
#include "shared/paths.hpp"
#include "update/plan.hpp"
#include "update/same_entry.hpp"
#include "update/scan.hpp"
#include "update/self_update.hpp"
#include "util/text.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {

// An existing file or anything else that is not a folder (a link is followed: the game's own program may be
// one in a local-test setup, and nothing is written through it here).
bool names_non_folder(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// Sets the flag when the check ends, however it ends.
struct StopOnExit {
  std::shared_ptr<std::atomic<bool>> flag;
  ~StopOnExit() { flag->store(true); }
};

// What stands at `p` in the game folder, looked at beneath the folder: a link at the name is reported as
// a link, and a link on the way to it is never followed, so nothing stands there.
std::optional<platform::EntryMeta::Kind> kind_beneath(const platform::GameDir* dir, const fs::path& p) {
  if (!dir) return std::nullopt;
  auto rel = dir->relative(p);
  if (!rel) return std::nullopt;
  auto meta = dir->lstat(*rel);
  if (!meta) return std::nullopt;
  return meta->kind;
}

// A seed counts as there unless nothing or a link stands at its name: it is then written, replacing the
// link as the update replaces every link in its way.
bool present_beneath(const platform::GameDir* dir, const fs::path& p) {
  auto kind = kind_beneath(dir, p);
  return kind && *kind != platform::EntryMeta::Kind::Link;
}

// What the other spellings of the release's paths ask for. The game opens its files without regard to
// letter case, so the folder keeps one file for each path of the release, spelled as the manifest spells
// it: a file under another spelling (left by an earlier release or package) goes once the update has
// written the right one, and so does every spelling of a removed or dropped path (`gone`). A seed is the
// player's: a file under another spelling stands for it, and is neither fetched over nor deleted.
struct SpellingWork {
  std::vector<fs::path> deletes;     // full paths
  std::vector<bool> seed_elsewhere;  // by seed
};

SpellingWork other_spellings_work(const platform::GameDir& dir, const Manifest& m,
                                  const std::vector<std::string_view>& gone, const FolderListing& listing) {
  std::vector<std::string_view> looked;
  looked.reserve(m.files.size() + m.seed.size() + gone.size());
  for (const auto& e : m.files) looked.push_back(e.p);
  for (const auto& e : m.seed) looked.push_back(e.p);
  looked.insert(looked.end(), gone.begin(), gone.end());
  const OtherSpellings other = OtherSpellings::look(dir, looked, listing);

  SpellingWork out;
  // `own`: the release's spelling when it stays; a spelling that is the same entry is that very file.
  auto delete_others = [&](size_t i, std::string_view own = {}) {
    for (const auto& rel : other.of(i))
      if (own.empty() || !same_entry(dir, rel, own)) out.deletes.push_back(dir.root() / fs::path(rel));
  };
  for (size_t i = 0; i < m.files.size(); ++i) {
    if (other.of(i).empty()) continue;
    // Where the file system itself ignores letter case, the manifest's spelling reaches the entry spelled
    // otherwise: that is the one file, and it stays.
    if (!other.listed(i) && dir.lstat(m.files[i].p)) continue;
    delete_others(i, m.files[i].p);
  }
  out.seed_elsewhere.assign(m.seed.size(), false);
  for (size_t j = 0; j < m.seed.size(); ++j)
    for (const auto& rel : other.of(m.files.size() + j))
      if (auto meta = dir.lstat(rel); meta && meta->kind != platform::EntryMeta::Kind::Link)
        out.seed_elsewhere[j] = true;
  for (size_t k = 0; k < gone.size(); ++k) delete_others(m.files.size() + m.seed.size() + k);
  return out;
}

// The folders above the cached paths, each with the folders above it: those of the release the folder was
// last brought to, which the next release mostly shares.
std::vector<std::string> folders_of(const HashCache& cache) {
  std::vector<std::string> out;
  std::string_view last;
  for (const auto& item : cache) {
    const size_t slash = item.path.rfind('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view folder = item.path.substr(0, slash);
    if (folder == last) continue;  // the cache is in path order: a folder's files come together
    last = folder;
    for (size_t at = folder.find('/'); at != std::string_view::npos; at = folder.find('/', at + 1))
      out.emplace_back(folder.substr(0, at));
    out.emplace_back(folder);
  }
  return out;
}

// What is looked at in the game folder while the manifest is on its way: the hash cache with a look at each
// of its files, and a listing of the folders the cache names, for the other spellings (taken beside the
// looks, beneath the same opened folder the rest of the check looks in).
struct LookedAhead {
  KnownFiles known;
  std::shared_ptr<const platform::GameDir> dir;  // null when the folder could not be opened
  std::optional<Background<FolderListing>> listing;
  std::optional<platform::EntryMeta> cache_file;  // the cache file read, when it held the written form
};

// What was looked at ahead, brought up to date: the folders that changed since (a file deleted, a folder
// renamed, a name made) are looked at again, and the rest is kept as seen.
void look_again(const platform::GameDir& dir, uint64_t since, KnownFiles& known, FolderListing& listing,
                const std::atomic<bool>* cancel) {
  known.forget_changed(dir, since);
  listing.refresh(dir, since, nullptr, cancel);
}

LookedAhead look_ahead(const fs::path& root, const std::shared_ptr<std::atomic<bool>>& stop,
                       const std::shared_ptr<std::atomic<bool>>& cancel) {
  LookedAhead out;
  CacheFileRead read = read_cache_file_stamped(root);
  HashCache cache = std::move(read.cache);
  out.cache_file = read.as_written;
  if (auto d = platform::GameDir::open(root)) {
    out.dir = std::make_shared<const platform::GameDir>(std::move(*d));
    out.listing =
        Background<FolderListing>::start([dir = out.dir, folders = folders_of(cache), stop, cancel]() mutable {
          try {
            return FolderListing::walk(*dir, std::move(folders), stop.get(), cancel.get());
          } catch (const std::exception&) {
            return FolderListing();  // no listing: the folders are listed when the paths are known
          }
        });
  }
  out.known = KnownFiles::look(root, std::move(cache), stop.get());
  return out;
}

// The plan slot is guarded by an awaited mutex; it is held only to swap the slot's content.
Task<void> store_plan(UpdateState& st, std::shared_ptr<UpdatePlan> plan) {
  co_await st.plan_lock.lock();
  st.plan = std::move(plan);
  st.plan_lock.unlock();
}

}  // namespace

Result<BusyGuard> begin_busy(UpdateCtl& ctl, UpdateState& st) {
  if (ctl.busy.exchange(true))
    return std::unexpected(CommandError::make("busy", "já existe uma verificação ou atualização em andamento"));
  st.cancel_flag->store(false);
  return BusyGuard(ctl.busy);
}

bool is_installed(AppState& s) {
  auto exe = resolver_caminho_jogo(s.root, game_config(s.update_ctl, s.config).exe);
  return exe && names_non_folder(*exe);
}

Result<CheckResult> local_check(AppState& s) {
  auto exe = resolver_caminho_jogo(s.root, game_config(s.update_ctl, s.config).exe);
  if (!exe) return std::unexpected(std::move(exe.error()));
  if (!names_non_folder(*exe)) return std::unexpected(CommandError::make("not-installed", exe->native()));
  CheckResult r;
  r.state = "ready";
  r.localVersion = "teste local";
  r.installed = true;
  r.freeBytes = free_space(s.root);
  r.folderNotEmpty = false;
  r.root = lossy_utf8(s.root.native());
  return r;
}

Task<Result<CheckResult>> run_check(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app, bool full,
                                    CheckOptions options) {
  AppState& s = *state;
  auto busy = begin_busy(s.update_ctl, update_state(s));
  if (!busy) co_return std::unexpected(std::move(busy.error()));

  const LocalState local = read_state_file(s.root);
  co_await store_plan(update_state(s), nullptr);

  if (!has_public_key(s.config)) {
    CheckResult offline = status_offline(s, local);
    if (s.config.comingSoon && !offline.installed) {
      offline.state = "soon";
      co_return offline;
    }
    co_return std::unexpected(
        CommandError::make("signature", "este launcher foi compilado sem a chave pública (config/launcher.json)"));
  }

  // The hash cache is read, its files looked at and its folders listed while the manifest is fetched and
  // checked; a check that ends before its scan (or a cancel) stops the looking and drops the result unread.
  const auto stop_looking = std::make_shared<std::atomic<bool>>(false);
  const StopOnExit looking_guard{stop_looking};
  const uint64_t looks_start = stamps_start_ns();
  auto cache =
      Background<LookedAhead>::start([root = s.root, stop = stop_looking, cancel = update_state(s).cancel_flag] {
        return look_ahead(root, stop, cancel);
      });

  ManifestFetchResult body = co_await fetch_manifest(state, app, options.fetch_timing);
  if (!body) {
    CheckResult offline = status_offline(s, local);
    offline.error = body.error().error;
    if (s.config.comingSoon && !offline.installed) {
      offline.state = "soon";
      co_return offline;
    }
    if (body.error().error.code == "network") {
      FetchFailureDetails d;
      if (local.seq != 0) d.seq = local.seq;
      d.bytes = body.error().bytes;
      d.elapsed_ms = body.error().elapsed_ms;
      d.attempt = body.error().attempt;
      offline.fetch_failure = d;
    }
    co_return offline;
  }

  auto message = verify_manifest(s.config.publicKey, *body);
  if (!message) co_return std::unexpected(std::move(message.error()));
  auto parsed = parse_manifest(*message);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  auto valid = validate_manifest(std::move(*parsed));
  if (!valid) co_return std::unexpected(std::move(valid.error()));
  Manifest m = std::move(*valid);
  body->clear();
  body->shrink_to_fit();

  if (m.seq < local.seq) {
    CheckResult offline = status_offline(s, local);
    offline.error = CommandError::make(
        "rollback", fmt::format("o servidor mandou a sequência {} e esta pasta já está na {}", m.seq, local.seq));
    co_return offline;
  }

  if (m.game) {
    std::lock_guard g(s.update_ctl.game_override_lock);
    s.update_ctl.game_override = m.game;
  }

  auto replaced = co_await self_update(state, app, m);
  if (!replaced) co_return std::unexpected(std::move(replaced.error()));
  if (*replaced == SelfUpdateOutcome::Restarting) co_return restarting_status();

  std::vector<std::string> dropped;
  {
    // Filtered in place, in manifest order.
    size_t kept = 0;
    for (size_t i = 0; i < m.files.size(); ++i) {
      if (!keep_for_game_options(s.root, dropped, m.files[i])) continue;
      if (kept != i) m.files[kept] = std::move(m.files[i]);
      ++kept;
    }
    m.files.resize(kept);
  }
  std::vector<TweakView> tweaks = tweak_list(m.tweaks);
  merge_tweak_files(m, load_prefs(s.root).tweaks, dropped);

  // What was seen ahead is used only for the folders that did not change meanwhile: a file deleted, a folder
  // renamed or a name made while the manifest arrived is seen as it is now.
  LookedAhead ahead = co_await cache.get();
  FolderListing listing;
  if (ahead.listing) listing = co_await ahead.listing->get();
  if (options.looked_ahead) options.looked_ahead();
  if (ahead.dir) {
    auto job = [&, cancel = update_state(s).cancel_flag.get()]() -> Result<void> {
      look_again(*ahead.dir, looks_start, ahead.known, listing, cancel);
      return {};
    };
    if (auto r = co_await run_blocking_or_io(job); !r) co_return std::unexpected(std::move(r.error()));
  }
  auto scanned = co_await scan_folder(app, s.root, m.files, std::move(ahead.known), full, update_state(s).cancel_flag);
  if (!scanned) co_return std::unexpected(std::move(scanned.error()));

  std::shared_ptr<const platform::GameDir> game_dir = ahead.dir;
  if (!game_dir)
    if (auto d = platform::GameDir::open(s.root)) game_dir = std::make_shared<const platform::GameDir>(std::move(*d));
  std::vector<fs::path> seed_paths;
  seed_paths.reserve(m.seed.size());
  for (const auto& e : m.seed) {
    auto p = resolver_caminho_jogo(s.root, e.p);
    if (!p) co_return std::unexpected(std::move(p.error()));
    seed_paths.push_back(std::move(*p));
  }

  std::vector<fs::path> deletes;
  std::vector<std::string_view> gone;  // removed and dropped paths the folder is not to hold in any spelling
  {
    // Nothing the folder is to hold is deleted: not a removed path the files list again, and not a path the
    // tag filter dropped that a chosen package brings back. Installed here and deleted after "ready", such
    // a file would come and go on every other update. Letter case is folded, as the game's file system
    // does, so no spelling of a kept file is deleted.
    FoldedPathSet kept;
    if (!m.removed.empty() || !dropped.empty()) {
      kept = FoldedPathSet(m.files.size() + m.seed.size());
      for (const auto& e : m.files) kept.insert(e.p);
      for (const auto& e : m.seed) kept.insert(e.p);
    }
    auto add = [&](const std::string& rel) -> Result<void> {
      if (kept.contains(rel)) return {};
      auto p = resolver_caminho_jogo(s.root, rel);
      if (!p) return std::unexpected(std::move(p.error()));
      gone.push_back(rel);
      // A link at a removed name goes too (the link itself, whatever it points at or whether it points
      // anywhere); one on the way to it leads out of the folder and is never followed.
      if (auto kind = kind_beneath(game_dir.get(), *p); kind && *kind != platform::EntryMeta::Kind::Folder)
        deletes.push_back(std::move(*p));
      return {};
    };
    for (const auto& rel : m.removed)
      if (auto r = add(rel); !r) co_return std::unexpected(std::move(r.error()));
    for (const auto& rel : dropped)
      if (auto r = add(rel); !r) co_return std::unexpected(std::move(r.error()));
  }

  std::vector<FileEntry> seeds;
  {
    SpellingWork spelling;
    spelling.seed_elsewhere.assign(m.seed.size(), false);
    if (game_dir) {
      auto job = [&]() -> Result<SpellingWork> { return other_spellings_work(*game_dir, m, gone, listing); };
      Result<SpellingWork> looked = co_await run_blocking_or_io(job);
      if (!looked) co_return std::unexpected(std::move(looked.error()));
      spelling = std::move(*looked);
    }
    deletes.insert(deletes.end(), std::make_move_iterator(spelling.deletes.begin()),
                   std::make_move_iterator(spelling.deletes.end()));
    for (size_t j = 0; j < m.seed.size(); ++j)
      if (!spelling.seed_elsewhere[j] && !present_beneath(game_dir.get(), seed_paths[j])) seeds.push_back(m.seed[j]);
  }

  uint64_t download_bytes = 0, write_bytes = 0, client_bytes = 0;
  {
    std::unordered_set<ObjectHash> counted;
    auto add = [&](const FileEntry& e) {
      write_bytes += e.s;
      if (counted.insert(e.h).second) download_bytes += e.z;
    };
    for (const auto& e : scanned->to_fetch) add(e);
    for (const auto& e : seeds) add(e);
    for (const auto& e : m.files) client_bytes += e.s;
  }

  CheckResult r = status_offline(s, local);
  r.remoteVersion = m.version;
  r.files = scanned->to_fetch.size() + seeds.size();
  r.downloadBytes = download_bytes;
  r.writeBytes = write_bytes;
  r.clientBytes = client_bytes;
  r.tweaks = std::move(tweaks);

  if (!scanned->to_fetch.empty() || !seeds.empty() || !deletes.empty()) {
    if (is_installed(s) && write_bytes <= client_bytes / 2) {
      r.state = "update";
      r.folderNotEmpty = false;
    } else {
      r.state = "install";
    }
    auto plan = std::make_shared<UpdatePlan>();
    plan->to_fetch = std::move(scanned->to_fetch);
    plan->seeds = std::move(seeds);
    plan->deletes = std::move(deletes);
    plan->cache = std::move(scanned->cache);
    plan->write_bytes = write_bytes;
    plan->manifest = std::move(m);
    co_await store_plan(update_state(s), std::move(plan));
    co_return r;
  }

  // The cache first, then the install state: a folder is only called ready once both stand on disk. Each
  // is rewritten only when it changes: a cache nothing was hashed into is the one read, and stands as long
  // as the file read does.
  if (scanned->cache_changed || !ahead.cache_file || !cache_file_is(s.root, *ahead.cache_file))
    if (auto w = write_cache_file(s.root, scanned->cache); !w) co_return std::unexpected(std::move(w.error()));
  const LocalState done{m.version, m.seq, true};
  if (local != done)
    if (auto w = write_state_file(s.root, done); !w) co_return std::unexpected(std::move(w.error()));
  r.state = "ready";
  r.localVersion = m.version;
  r.installed = is_installed(s);
  r.folderNotEmpty = false;
  co_return r;
}

Task<Result<CheckResult>> check_command(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app, bool full,
                                        CheckFailureStep failure_step) {
  if (state->local) co_return local_check(*state);
  Result<CheckResult> outcome = co_await run_check(state, app, full);
  if (failure_step) failure_step(state, outcome);
  co_return outcome;
}

}  // namespace vl
