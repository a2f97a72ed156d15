#include "update/other_spellings.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <thread>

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
  if (!out.walk_from_top(dir, {}, stop, cancel)) return FolderListing();
  out.index();
  return out;
}

bool FolderListing::walk_from_top(const platform::GameDir& dir, const std::unordered_map<std::string, Kept>& kept,
                                  const std::atomic<bool>* stop, const std::atomic<bool>* cancel) {
  auto stopped = [&] {
    return (stop && stop->load(std::memory_order_relaxed)) || (cancel && cancel->load(std::memory_order_relaxed));
  };
  names_.clear();
  entries_.clear();
  listed_.clear();
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    if (stopped()) return false;
    std::string folder = std::move(pending.back());
    pending.pop_back();
    Listed l{FolderStamp{std::move(folder), {}}, entries_.size(), 0};
    const std::string_view at = l.stamp.path;
    auto add = [&](std::string_view name, platform::EntryMeta::Kind kind) {
      const size_t off = names_.size();
      if (!at.empty()) {
        names_.insert(names_.end(), at.begin(), at.end());
        names_.push_back('/');
      }
      names_.insert(names_.end(), name.begin(), name.end());
      entries_.push_back(Entry{off, static_cast<uint32_t>(names_.size() - off), kind});
      const std::string_view rel = this->rel(entries_.back());
      if (kind == Kind::Folder && wanted_.contains(rel)) pending.emplace_back(rel);
    };
    if (auto before = kept.find(l.stamp.path); before != kept.end()) {
      l.stamp.meta = before->second.meta;
      for (const auto& n : before->second.names) add(n.name, n.kind);
    } else {
      auto names = dir.list_kinds(at, &l.stamp.meta);
      if (!names) continue;  // gone meanwhile, or a link put in its place: nothing beneath it is looked at
      for (const auto& n : *names) add(n.name, n.kind);
    }
    l.count = entries_.size() - l.first;
    listed_.push_back(std::move(l));
  }
  return true;
}

void FolderListing::index() {
  // The paths stand still from here on, so the set may point into them.
  index_ = FoldedPathSet(entries_.size());
  first_.clear();
  more_.clear();
  first_.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string_view rel = this->rel(entries_[i]);
    if (index_.insert(rel))
      first_.push_back(static_cast<uint32_t>(i));
    else
      more_[*index_.index_of(rel)].push_back(static_cast<uint32_t>(i));
  }
  complete_ = true;
}

size_t FolderListing::refresh(const platform::GameDir& dir, uint64_t since, const std::atomic<bool>* stop,
                              const std::atomic<bool>* cancel) {
  if (!complete_) return 0;  // nothing kept: every folder is listed when the paths are known
  std::vector<bool> changed(listed_.size(), false);
  size_t n = 0;
  for (size_t i = 0; i < listed_.size(); ++i)
    if (changed_since(dir, listed_[i].stamp, since)) changed[i] = true, ++n;
  if (n == 0) return 0;

  // The unchanged folders' names, taken out of the listing before it is taken again.
  std::unordered_map<std::string, Kept> kept;
  for (size_t i = 0; i < listed_.size(); ++i) {
    if (changed[i]) continue;
    const Listed& l = listed_[i];
    Kept& k = kept[l.stamp.path];
    k.meta = l.stamp.meta;
    k.names.reserve(l.count);
    const size_t skip = l.stamp.path.empty() ? 0 : l.stamp.path.size() + 1;
    for (size_t e = l.first; e < l.first + l.count; ++e)
      k.names.push_back(platform::GameDir::Named{std::string(rel(entries_[e]).substr(skip)), entries_[e].kind});
  }
  complete_ = false;
  if (!walk_from_top(dir, kept, stop, cancel)) {
    *this = FolderListing();
    return n;
  }
  index();
  return n;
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
  // are equal with letters folded have equal folders, so they fall on the same side. A large release's
  // paths are looked up on a few threads side by side, each path as if it were the first of its spelling;
  // the rare path that repeats an earlier one is then answered again, in order, with that one's spelling.
  constexpr size_t kNow = kNone - 1;
  std::vector<size_t> at(paths.size(), kNone);   // the place found in the listing, kNow, or none
  std::vector<uint8_t> listed(paths.size(), 0);  // not vector<bool>: threads write neighbouring paths
  auto answer = [&](size_t i, size_t place, std::string_view spelled, auto&& other) {
    auto take = [&](uint32_t e) {
      const FolderListing::Entry& entry = listing.entries_[e];
      const std::string_view rel = listing.rel(entry);
      if (rel == spelled)
        listed[i] = 1;
      else if (entry.kind != Kind::Folder)
        other(rel);
    };
    take(listing.first_[place]);
    if (!listing.more_.empty())
      if (auto more = listing.more_.find(place); more != listing.more_.end())
        for (uint32_t e : more->second) take(e);
  };
  constexpr size_t kChunk = 4096;
  const size_t chunks = (paths.size() + kChunk - 1) / kChunk;
  std::vector<std::vector<std::pair<size_t, std::string_view>>> others(chunks);
  std::atomic<size_t> next{0};
  auto look_up = [&] {
    for (size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
      // A manifest lists a folder's files together: its folder is looked up once.
      std::string_view last_folder;
      bool last_covered = listing.covers(last_folder);
      for (size_t i = c * kChunk; i < std::min(paths.size(), (c + 1) * kChunk); ++i) {
        const std::string_view p = paths[i];
        if (const std::string_view folder = parent_of(p); folder != last_folder) {
          last_folder = folder;
          last_covered = listing.covers(folder);
        }
        if (!last_covered) {
          at[i] = kNow;
          continue;
        }
        const std::optional<size_t> place = listing.index_.index_of(p);
        if (!place) continue;
        at[i] = *place;
        answer(i, *place, p, [&](std::string_view rel) { others[c].emplace_back(i, rel); });
      }
    }
  };
  {
    constexpr size_t kPerThread = 16384;
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t < std::min<size_t>(4, paths.size() / kPerThread + 1); ++t) helpers.emplace_back(look_up);
    look_up();
  }

  std::vector<size_t> now;
  std::vector<std::string_view> now_paths;
  std::vector<size_t> first(listing.index_.size(), kNone);  // by place: the first path that found it
  std::vector<bool> again(paths.size(), false);             // repeats an earlier path
  for (size_t i = 0; i < paths.size(); ++i) {
    if (at[i] == kNow) {
      now.push_back(i);
      now_paths.push_back(paths[i]);
    } else if (at[i] != kNone) {
      if (first[at[i]] == kNone) {
        first[at[i]] = i;
      } else {
        again[i] = true;
        listed[i] = 0;
        answer(i, at[i], paths[first[at[i]]], [&](std::string_view rel) { out.others_[i].emplace_back(rel); });
      }
    }
  }
  for (const auto& found : others)
    for (const auto& [i, rel] : found)
      if (!again[i]) out.others_[i].emplace_back(rel);
  for (size_t i = 0; i < paths.size(); ++i) out.listed_[i] = listed[i] != 0;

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
