#include "update/install.hpp"

#include <functional>
#include <string>
#include <unordered_map>

#include "shared/paths.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {

using Kind = platform::EntryMeta::Kind;

std::string join_rel(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// Whether everything beneath the folder `rel` may go: links, and files `may_clear` allows.
bool may_clear_tree(const platform::GameDir& dir, const std::string& rel,
                    const std::function<bool(const std::string&)>& may_clear) {
  auto names = dir.list(rel);
  if (!names) return false;
  for (const auto& n : *names) {
    const std::string child = join_rel(rel, n);
    auto meta = dir.lstat(child);
    if (!meta) return false;
    switch (meta->kind) {
      case Kind::Link: break;
      case Kind::File:
        if (!may_clear(child)) return false;
        break;
      case Kind::Folder:
        if (!may_clear_tree(dir, child, may_clear)) return false;
        break;
      case Kind::Other: return false;
    }
  }
  return true;
}

void remove_tree(const platform::GameDir& dir, const std::string& rel) {
  if (auto names = dir.list(rel)) {
    for (const auto& n : *names) {
      const std::string child = join_rel(rel, n);
      auto meta = dir.lstat(child);
      if (meta && meta->kind == Kind::Folder)
        remove_tree(dir, child);
      else
        (void)dir.unlink(child);
    }
  }
  (void)dir.remove_dir(rel);
}

}  // namespace

void clear_the_way(const fs::path& root, const std::vector<FileEntry>& entries,
                   const std::function<bool(const std::string&)>& may_clear) {
  auto dir = platform::GameDir::open(root);
  if (!dir) return;
  // Every folder above a file is looked at once, whatever it turned out to be: true for a real folder, false
  // for one that is missing, was cleared or must stay. On an empty game folder a release's 100,000 files then
  // cost one look per folder rather than one per file, and the writers start sooner.
  std::unordered_map<std::string, bool> folders;
  // A manifest lists a folder's files together: the looker keeps that folder open from one to the next.
  platform::GameDirLooker looker(*dir);
  for (const FileEntry& e : entries) {
    if (!game_path_accepted(e.p)) continue;
    // Each folder above the file, from the top: a real folder lets the walk go on, anything else ends it.
    bool reachable = true;
    for (size_t slash = e.p.find('/'); slash != std::string::npos; slash = e.p.find('/', slash + 1)) {
      std::string folder = e.p.substr(0, slash);
      if (auto known = folders.find(folder); known != folders.end()) {
        if (known->second) continue;
        reachable = false;
        break;
      }
      auto meta = dir->lstat(folder);
      const bool is_folder = meta && meta->kind == Kind::Folder;
      if (!is_folder && meta && (meta->kind == Kind::Link || (meta->kind == Kind::File && may_clear(folder))))
        (void)dir->unlink(folder);
      folders.emplace(std::move(folder), is_folder);
      if (!is_folder) {
        reachable = false;  // missing, cleared or kept: nothing below it to look at
        break;
      }
    }
    if (!reachable) continue;
    auto meta = looker.lstat(e.p);
    if (meta && meta->kind == Kind::Folder && may_clear_tree(*dir, e.p, may_clear)) remove_tree(*dir, e.p);
  }
}

std::optional<uint64_t> free_space(const fs::path& p) {
  std::error_code ec;
  fs::path q = fs::absolute(p, ec);
  if (ec) q = p;
  while (!fs::exists(q, ec)) {
    if (!q.has_relative_path() || q.parent_path() == q) return std::nullopt;
    q = q.parent_path();
  }
  auto info = fs::space(q, ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(info.available);
}

}  // namespace vl
