#include "update/self_update.hpp"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "app/data_dir.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/replace.hpp"
#include "platform/spawn.hpp"
#include "update/install.hpp"
#include "update/progress.hpp"
#include "update/scan.hpp"
#include "update/transfer.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {

std::mutex exe_lock;
std::optional<fs::path> exe_override;

bool self_update_switched_off() { return std::getenv("VL_NO_SELF_UPDATE") != nullptr; }

fs::path beside(const fs::path& exe, std::string_view suffix) {
  return exe.parent_path() / (exe.filename().native() + std::string(suffix));
}

}  // namespace

std::optional<fs::path> running_executable() {
  {
    std::lock_guard g(exe_lock);
    if (exe_override) return exe_override;
  }
  return platform::executable_path();
}

void set_running_executable(std::optional<fs::path> exe) {
  std::lock_guard g(exe_lock);
  exe_override = std::move(exe);
}

Task<Result<SelfUpdateOutcome>> self_update(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app,
                                            const Manifest& manifest) {
  if (!manifest.launcher || self_update_switched_off()) co_return SelfUpdateOutcome::Continue;
  const FileEntry entry = *manifest.launcher;

  auto exe_path = running_executable();
  if (!exe_path) co_return std::unexpected(from_io_error(ENOENT));
  const fs::path exe = *exe_path;

  auto hash = [&]() -> Result<FileDigest> {
    auto d = sha256_file(exe);
    if (!d) return std::unexpected(from_io_error(d.error()));
    return std::move(*d);
  };
  Result<FileDigest> digest = co_await run_blocking_or_io(hash);
  if (!digest) co_return std::unexpected(std::move(digest.error()));
  if (digest->hex == entry.h) co_return SelfUpdateOutcome::Continue;

  // A launcher installed for every user of the machine lives in a folder its users cannot change. It
  // cannot replace itself there, and that must not keep the game from being checked and installed: the
  // check goes on with this launcher, and the folder's owner updates it.
  const fs::path exe_folder = exe.has_parent_path() ? exe.parent_path() : fs::path(".");
  if (!platform::can_change_folder(exe_folder)) {
    fmt::print(stderr, "atualização do launcher ignorada: sem permissão de escrita em {}\n", exe_folder.native());
    co_return SelfUpdateOutcome::Continue;
  }

  // The download folder is made beneath the game folder: a link planted at it or above it is replaced by
  // a real folder, never followed.
  auto data = DataDir::open_making(state->root);
  if (!data) co_return std::unexpected(from_io_error(data.error()));
  if (auto made = data->make_folder("tmp"); !made) co_return std::unexpected(from_io_error(made.error()));
  const fs::path download = data->path("tmp/launcher.zst");
  std::error_code ec;

  auto counters = std::make_shared<ProgressCounters>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ProgressReporter reporter = spawn_progress_reporter(app, "self-update", entry.z, 1, counters, stop);
  Result<void> fetched = co_await fetch_object(*state, entry.h.hex(), download, counters, entry.z);
  stop->store(true);
  co_await reporter.join();
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));

  const fs::path fresh = beside(exe, ".new");
  const fs::path previous = beside(exe, ".old");
  auto decode = [&]() -> Result<void> {
    auto in = CompressedInput::open(state->root, download);
    if (!in) return std::unexpected(std::move(in.error()));
    return decode_and_verify(std::move(*in), fresh, entry.s, entry.h.hex());
  };
  Result<void> decoded = co_await run_blocking_or_io(decode);
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));

  // The decoded file carries the default mode: give it the running one's, so it can still be started
  // where that is a file bit.
  const fs::perms mode = fs::status(exe, ec).permissions();
  if (!ec) fs::permissions(fresh, mode, ec);

  // On the disk before it takes the launcher's place: a crash just after the swap must not leave an empty
  // or partly written program at the path every start goes through.
  if (auto synced = platform::sync_path(fresh); !synced) co_return std::unexpected(from_io_error(synced.error()));

  (void)remove_file_in(state->root, download);
  (void)platform::remove_file(previous);

  // The running launcher stays reachable as "{name}.old" through a second link, and the new one replaces
  // it with one rename: at every moment a launcher is at the path. Where the file system has no links, a
  // copy serves.
  fs::create_hard_link(exe, previous, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(exe, previous, fs::copy_options::overwrite_existing, ec);
    if (ec) co_return std::unexpected(from_io_error(ec));
  }
  fs::rename(fresh, exe, ec);
  if (ec) {
    (void)platform::remove_file(previous);
    co_return std::unexpected(from_io_error(ec));
  }
  (void)platform::sync_path(exe_folder);
  const fs::path folder = exe.has_parent_path() ? exe.parent_path() : state->root;
  auto started = platform::spawn_detached(exe, {fmt::format("--wait-pid={}", platform::current_process_id())}, folder);
  if (!started) co_return std::unexpected(from_io_error(started.error()));

  if (app) app->exit(0);
  co_return SelfUpdateOutcome::Restarting;
}

}  // namespace vl
