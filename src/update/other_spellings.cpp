#include "update/other_spellings.hpp"

#include <limits>
#include <optional>

namespace vl {

namespace {

using Kind = platform::EntryMeta::Kind;

constexpr size_t kNone = std::numeric_limits<size_t>::max();

std::string_view parent_of(std::string_view p) {
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : p.substr(0, slash);
}

}  // namespace

FolderListing FolderListing::walk(const platform::GameDir& dir, std::vector<std::string> folders,
                                  const std::atomic<bool>* stop, const std::atomic<bool>* cancel) {
  FolderListing out;
  out.folders_ = std::move(folders);
  out.wanted_ = FoldedPathSet(out.folders_.size());
  for (const auto& f : out.folders_) out.wanted_.insert(f);

  auto stopped = [&] {
    return (stop && stop->load(std::memory_order_relaxed)) || (cancel && cancel->load(std::memory_order_relaxed));
  };
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    if (stopped()) return FolderListing();
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    auto names = dir.list_kinds(folder);
    if (!names) continue;  // gone meanwhile, or a link put in its place: nothing beneath it is looked at
    for (const auto& n : *names) {
      const size_t off = out.names_.size();
      if (!folder.empty()) {
        out.names_.insert(out.names_.end(), folder.begin(), folder.end());
        out.names_.push_back('/');
      }
      out.names_.insert(out.names_.end(), n.name.begin(), n.name.end());
      out.entries_.push_back(Entry{off, static_cast<uint32_t>(out.names_.size() - off), n.kind});
      const std::string_view rel = out.rel(out.entries_.back());
      if (n.kind == Kind::Folder && out.wanted_.contains(rel)) pending.emplace_back(rel);
    }
  }

  // The paths stand still from here on, so the set may point into them.
  out.index_ = FoldedPathSet(out.entries_.size());
  out.first_.reserve(out.entries_.size());
  for (size_t i = 0; i < out.entries_.size(); ++i) {
    const std::string_view rel = out.rel(out.entries_[i]);
    if (out.index_.insert(rel))
      out.first_.push_back(static_cast<uint32_t>(i));
    else
      out.more_[*out.index_.index_of(rel)].push_back(static_cast<uint32_t>(i));
  }
  out.complete_ = true;
  return out;
}

OtherSpellings OtherSpellings::look(const platform::GameDir& dir, const std::vector<std::string_view>& paths) {
  OtherSpellings out;
  out.listed_.assign(paths.size(), false);
  if (paths.empty()) return out;

  FoldedPathSet wanted(paths.size());
  std::vector<size_t> slot;  // each path's place in the set of distinct paths
  slot.reserve(paths.size());
  for (std::string_view p : paths) {
    wanted.insert(p);
    slot.push_back(*wanted.index_of(p));
  }
  std::vector<bool> listed(wanted.size(), false);               // by place
  std::unordered_map<size_t, std::vector<std::string>> others;  // by place

  // The folders above the paths: only these are listed, whatever their spelling on disk.
  FoldedPathSet folders;
  for (std::string_view p : paths)
    for (size_t slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1))
      folders.insert(p.substr(0, slash));

  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    auto names = dir.list(folder);
    if (!names) continue;  // gone meanwhile, or a link put in its place: nothing beneath it is looked at
    for (const std::string& name : *names) {
      std::string rel = folder.empty() ? name : folder + "/" + name;
      const std::optional<size_t> at = wanted.index_of(rel);
      const bool above = folders.contains(rel);
      if (!above && (!at || wanted.at(*at) == rel)) {
        if (at) listed[*at] = true;
        continue;
      }
      auto meta = dir.lstat(rel);
      if (!meta) continue;
      if (at) {
        if (wanted.at(*at) == rel)
          listed[*at] = true;
        else if (meta->kind != Kind::Folder)
          others[*at].push_back(rel);
      }
      if (above && meta->kind == Kind::Folder) pending.push_back(std::move(rel));
    }
  }

  for (size_t i = 0; i < paths.size(); ++i) {
    out.listed_[i] = listed[slot[i]];
    if (auto it = others.find(slot[i]); it != others.end()) out.others_[i] = it->second;
  }
  return out;
}

OtherSpellings OtherSpellings::look(const platform::GameDir& dir, const std::vector<std::string_view>& paths,
                                    const FolderListing& listing) {
  OtherSpellings out;
  out.listed_.assign(paths.size(), false);

  // The paths whose folder the listing covers are looked up in it; the rest are listed now. Two paths that
  // are equal with letters folded have equal folders, so they fall on the same side.
  std::vector<size_t> now;
  std::vector<std::string_view> now_paths;
  std::vector<size_t> first(listing.index_.size(), kNone);  // by place: the first path that found it
  std::string_view last_folder;
  bool last_covered = listing.covers(last_folder);
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string_view p = paths[i];
    // A manifest lists a folder's files together: its folder is looked up once.
    if (const std::string_view folder = parent_of(p); folder != last_folder) {
      last_folder = folder;
      last_covered = listing.covers(folder);
    }
    if (!last_covered) {
      now.push_back(i);
      now_paths.push_back(p);
      continue;
    }
    const std::optional<size_t> at = listing.index_.index_of(p);
    if (!at) continue;
    if (first[*at] == kNone) first[*at] = i;
    const std::string_view spelled = paths[first[*at]];
    auto take = [&](uint32_t e) {
      const FolderListing::Entry& entry = listing.entries_[e];
      const std::string_view rel = listing.rel(entry);
      if (rel == spelled)
        out.listed_[i] = true;
      else if (entry.kind != Kind::Folder)
        out.others_[i].emplace_back(rel);
    };
    take(listing.first_[*at]);
    if (auto more = listing.more_.find(*at); more != listing.more_.end())
      for (uint32_t e : more->second) take(e);
  }

  if (!now.empty()) {
    OtherSpellings listed_now = look(dir, now_paths);
    for (size_t k = 0; k < now.size(); ++k) {
      out.listed_[now[k]] = listed_now.listed(k);
      if (const auto& o = listed_now.of(k); !o.empty()) out.others_[now[k]] = o;
    }
  }
  return out;
}

const std::vector<std::string>& OtherSpellings::of(size_t i) const {
  static const std::vector<std::string> none;
  auto it = others_.find(i);
  return it == others_.end() ? none : it->second;
}

}  // namespace vl
