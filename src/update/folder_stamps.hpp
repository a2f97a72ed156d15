// What a folder of the game folder was when it was read, to tell later whether its entries may have changed
// since: the check reads the folder while the manifest is on its way and uses what it read only after that.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/game_dir.hpp"

namespace vl {

struct FolderStamp {
  std::string path;          // "/"-separated, "" for the game folder itself
  platform::EntryMeta meta;  // the folder itself, taken before any name in it was read
};

// The moment from which a change to a folder can no longer be told from its stamp alone: the file system's
// clock now, less the coarsest time step a game folder's file system keeps (two seconds). A change made in
// the same time step as a stamp leaves the folder's times as they were, so a folder stamped with a change
// time from then on counts as changed.
uint64_t stamps_start_ns();

// Whether the folder stamped may hold other entries now than when it was read: it changed in or after
// `since`, or its path now leads to no folder, to another one, or to one changed since.
bool changed_since(const platform::GameDir& dir, const FolderStamp& stamp, uint64_t since);

// The folder of a "/"-separated path ("" for one in the game folder itself).
inline std::string_view folder_of(std::string_view p) {
  const size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : p.substr(0, slash);
}

}  // namespace vl
