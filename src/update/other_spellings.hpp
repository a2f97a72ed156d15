// The other spellings a game folder holds of some paths. The game looks its names up without regard to
// ASCII letter case (Wine does so for it), while the file system here keeps "data/Shared.txt" and
// "data/shared.txt" apart: a file left under an older spelling is one the game may still open.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/game_dir.hpp"
#include "update/folded_paths.hpp"
#include "update/folder_stamps.hpp"

namespace vl {

// The entries of some folders of a game folder, listed before the paths to look for are known (while the
// manifest is on its way), so that looking for other spellings afterwards reads no folder again. A link is
// never followed.
class FolderListing {
 public:
  FolderListing() = default;
  FolderListing(FolderListing&&) noexcept = default;
  FolderListing& operator=(FolderListing&&) noexcept = default;
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // Lists the game folder and every folder beneath it whose path equals one of `folders` ("/"-separated,
  // each with the folders above it) with ASCII letters folded, however the folder spells it. A set `stop`
  // or `cancel` ends the listing early, and a listing so ended answers for no folder.
  static FolderListing walk(const platform::GameDir& dir, std::vector<std::string> folders,
                            const std::atomic<bool>* stop, const std::atomic<bool>* cancel);

  // Whether every folder whose path equals `folder` ("" for the game folder) with letters folded was listed.
  bool covers(std::string_view folder) const { return complete_ && (folder.empty() || wanted_.contains(folder)); }

  // The listing as it would be taken now: every folder that may hold other entries now than when it was
  // listed (see changed_since) is listed again, with the folders newly found beneath it, and the others are
  // kept as listed. Answers how many folders were listed again.
  size_t refresh(const platform::GameDir& dir, uint64_t since, const std::atomic<bool>* stop,
                 const std::atomic<bool>* cancel);

 private:
  friend class OtherSpellings;
  struct Entry {
    size_t off = 0;  // into names_
    uint32_t len = 0;
    platform::EntryMeta::Kind kind = platform::EntryMeta::Kind::Other;
  };
  // A folder listed: its entries are entries_[first, first + count).
  struct Listed {
    FolderStamp stamp;
    size_t first = 0, count = 0;
  };
  std::string_view rel(const Entry& e) const { return std::string_view(names_.data() + e.off, e.len); }
  // A folder's names as listed before, kept while the listing is taken again.
  struct Kept {
    std::vector<platform::GameDir::Named> names;
    platform::EntryMeta meta;
  };
  // Lists from the game folder down; a folder `kept` holds is not read again. False when stopped.
  bool walk_from_top(const platform::GameDir& dir, const std::unordered_map<std::string, Kept>& kept,
                     const std::atomic<bool>* stop, const std::atomic<bool>* cancel);
  void index();

  bool complete_ = false;
  std::vector<std::string> folders_;
  std::vector<Listed> listed_;
  FoldedPathSet wanted_;         // over folders_
  std::vector<char> names_;      // every entry's path, one after another (a vector: moving it moves no byte)
  std::vector<Entry> entries_;   // in the order listed
  FoldedPathSet index_;          // over the entries' paths, letters folded
  std::vector<uint32_t> first_;  // by place in index_: the entry inserted
  std::unordered_map<size_t, std::vector<uint32_t>> more_;  // by place: the entries spelled otherwise; rare
};

class OtherSpellings {
 public:
  // Lists the game folder for `paths` ("/"-separated, relative to it): only the folders on the way to one of
  // them, in any spelling, are listed, and a link is never followed. `paths` must outlive the result.
  static OtherSpellings look(const platform::GameDir& dir, const std::vector<std::string_view>& paths);
  // The same, answered from a listing of `dir` taken before for the paths in folders it covers; the
  // folders of the other paths are listed now.
  static OtherSpellings look(const platform::GameDir& dir, const std::vector<std::string_view>& paths,
                             const FolderListing& listing);

  // The entries other than folders whose paths equal paths[i] with ASCII letters folded but are spelled
  // otherwise, "/"-separated as the folder spells them. Paths given twice (letters folded) share the
  // first one's spelling: entries spelled as the later one are among them.
  const std::vector<std::string>& of(size_t i) const;
  // Whether an entry spelled exactly as paths[i] (or as the first path it folds equal to) was listed.
  bool listed(size_t i) const { return listed_[i]; }

 private:
  std::vector<bool> listed_;                                     // by path
  std::unordered_map<size_t, std::vector<std::string>> others_;  // by path; rare, so kept apart
};

}  // namespace vl
