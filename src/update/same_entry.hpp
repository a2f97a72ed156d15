// Whether two spellings of a path in the game folder are one entry. A folder can be reachable under a
// second name that is the same folder (a bind mount of "data" at "Data", or a file system that ignores
// letter case): deleting a file through that name deletes the release's own file.
#pragma once

#include <string_view>

#include "platform/game_dir.hpp"

namespace vl {

// True when `a` and `b` ("/"-separated, relative to the folder, with as many parts) lead to the same entry:
// the file and every folder on the way to it are the same on both sides. Looked at beneath the folder, never
// through a link; anything that cannot be looked at makes them different.
bool same_entry(const platform::GameDir& dir, std::string_view a, std::string_view b);

}  // namespace vl
