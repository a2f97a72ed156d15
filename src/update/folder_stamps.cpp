/*
 * Checks a folder's stamp against the folder as it is now, reopened by path.
 */
#include "update/folder_stamps.hpp"

#include <filesystem>

namespace vl {

uint64_t stamps_start_ns() {
  constexpr uint64_t kCoarsestStep = 2'000'000'000;
  const uint64_t now = platform::file_clock_now_ns();
  return now > kCoarsestStep ? now - kCoarsestStep : 0;
}

bool changed_since(const platform::GameDir& dir, const FolderStamp& stamp, uint64_t since) {
  const platform::EntryMeta& then = stamp.meta;
  // A missing change time, or one within the last coarse step, cannot prove the folder unchanged.
  if (!then.ctime_ns || *then.ctime_ns >= since) return true;
  auto fd = dir.open_folder(std::filesystem::path(stamp.path));
  if (!fd) return true;
  auto now = platform::GameDirFolders::meta_of(fd->get());
  // A failed look or any other identity or time counts as a change.
  return !now || now->kind != platform::EntryMeta::Kind::Folder || now->device != then.device ||
         now->inode != then.inode || now->ctime_ns != then.ctime_ns || now->mtime_ns != then.mtime_ns;
}

}  // namespace vl
