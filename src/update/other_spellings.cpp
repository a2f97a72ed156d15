#include "update/other_spellings.hpp"

#include <optional>

namespace vl {

namespace {

using Kind = platform::EntryMeta::Kind;

}  // namespace

OtherSpellings OtherSpellings::look(const platform::GameDir& dir, const std::vector<std::string_view>& paths) {
  OtherSpellings out;
  FoldedPathSet wanted(paths.size());
  out.slot_.reserve(paths.size());
  for (std::string_view p : paths) {
    wanted.insert(p);
    out.slot_.push_back(*wanted.index_of(p));
  }
  out.listed_.assign(wanted.size(), false);
  if (paths.empty()) return out;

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
        if (at) out.listed_[*at] = true;
        continue;
      }
      auto meta = dir.lstat(rel);
      if (!meta) continue;
      if (at) {
        if (wanted.at(*at) == rel)
          out.listed_[*at] = true;
        else if (meta->kind != Kind::Folder)
          out.others_[*at].push_back(rel);
      }
      if (above && meta->kind == Kind::Folder) pending.push_back(std::move(rel));
    }
  }
  return out;
}

const std::vector<std::string>& OtherSpellings::of(size_t i) const {
  static const std::vector<std::string> none;
  auto it = others_.find(slot_[i]);
  return it == others_.end() ? none : it->second;
}

}  // namespace vl
