/*
 * Replaces a game file by renaming a staged copy over it and reports a failure as a CommandError.
 * stage_new_file names the staged copy beside the target with ".vlnew" added. replace_file tries
 * one rename; when another process seems to hold an existing target, it retries `options.retries`
 * times with `options.retry_wait` between tries, then moves the target aside to ".vlold" and
 * renames again, moving it back if that fails. Any failure deletes the staged copy, and the code
 * is "in-use" only while the target is held, exists and its folder takes new files.
 */
#include "update/install.hpp"

#include <thread>

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {

bool is_held_error(int e) {
  // Windows reports a file another process holds as a sharing or lock violation or as access denied;
  // the platform table puts their counterparts in these two classes.
  auto c = platform::classify_file_error(e);
  return c == platform::FileFailure::InUse || c == platform::FileFailure::Disk;
}

int rename_error(const platform::GameDir& dir, const fs::path& from, const fs::path& to) {
  auto r = dir.rename(from, to);
  // 0 on success, else the error number.
  return r ? 0 : r.error();
}

bool folder_writable(const platform::GameDir& dir, const fs::path& folder) {
  const fs::path probe = folder / ".vl-teste-gravacao";
  auto f = dir.create_file(probe);
  if (!f) return false;
  *f = platform::FileHandle();
  (void)dir.unlink(probe);
  return true;
}

}  // namespace

fs::path stage_new_file(const fs::path& target) {
  return target.parent_path() / (target.filename().native() + ".vlnew");
}

Result<void> replace_file(const platform::GameDir& dir, const fs::path& staging, const fs::path& target,
                          const ReplaceOptions& options) {
  (void)dir.clear_read_only(target);

  int kept = rename_error(dir, staging, target);
  if (kept == 0) return {};

  auto target_exists = [&] { return dir.lstat(target).has_value(); };
  if (is_held_error(kept) && target_exists()) {
    for (int i = 0; i < options.retries; ++i) {
      std::this_thread::sleep_for(options.retry_wait);
      kept = rename_error(dir, staging, target);
      if (kept == 0) return {};
    }
    const fs::path aside = target.parent_path() / (target.filename().native() + ".vlold");
    (void)dir.unlink(aside);
    if (rename_error(dir, target, aside) == 0) {
      int e = rename_error(dir, staging, target);
      if (e == 0) {
        (void)dir.unlink(aside);
        return {};
      }
      (void)rename_error(dir, aside, target);
      kept = e;
    }
  }

  (void)dir.unlink(staging);
  const bool writable = folder_writable(dir, target.parent_path());
  CommandError sys = from_io_error(kept);
  // A folder that refuses a new file reports its own error code instead of "in-use".
  std::string code = (is_held_error(kept) && target_exists() && writable) ? "in-use" : sys.code;
  return std::unexpected(CommandError::make(code, fmt::format("{} ({})", (dir.root() / target).string(), sys.detail)));
}

}  // namespace vl
