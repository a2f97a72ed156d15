// The other spellings a game folder holds of some paths. The game looks its names up without regard to
// ASCII letter case (Wine does so for it), while the file system here keeps "data/Shared.txt" and
// "data/shared.txt" apart: a file left under an older spelling is one the game may still open.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/game_dir.hpp"
#include "update/folded_paths.hpp"

namespace vl {

class OtherSpellings {
 public:
  // Lists the game folder for `paths` ("/"-separated, relative to it): only the folders on the way to one of
  // them, in any spelling, are listed, and a link is never followed. `paths` must outlive the result.
  static OtherSpellings look(const platform::GameDir& dir, const std::vector<std::string_view>& paths);

  // The entries other than folders whose paths equal paths[i] with ASCII letters folded but are spelled
  // otherwise, "/"-separated as the folder spells them. Paths given twice (letters folded) share the
  // first one's spelling: entries spelled as the later one are among them.
  const std::vector<std::string>& of(size_t i) const;
  // Whether an entry spelled exactly as paths[i] (or as the first path it folds equal to) was listed.
  bool listed(size_t i) const { return listed_[slot_[i]]; }

 private:
  std::vector<size_t> slot_;                                     // each path's place in the set of distinct paths
  std::vector<bool> listed_;                                     // by place
  std::unordered_map<size_t, std::vector<std::string>> others_;  // by place; rare, so kept apart
};

}  // namespace vl
