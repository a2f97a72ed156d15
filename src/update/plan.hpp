// The work a check leaves for update, and how update splits it into downloads: contents that lie in one
// block of the manifest come as the whole block when enough of it is needed, else one object each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "update/install.hpp"
#include "update/install_state.hpp"
#include "update/manifest.hpp"

namespace vl {

// Filled by a check that answers "update" or "install"; taken whole by the next update.
struct UpdatePlan {
  Manifest manifest;                           // after the tag filter and the package merge
  std::vector<FileEntry> to_fetch;             // files the scan found missing or wrong
  std::vector<FileEntry> seeds;                // seed files that do not exist
  std::vector<std::filesystem::path> deletes;  // existing files to delete, full paths
  HashCache cache;                             // cache.json with the scan's results merged in
  uint64_t write_bytes = 0;
};

inline constexpr uint64_t kSpaceMargin = 256ull << 20;
inline constexpr size_t kWholeBlockContents = 200;  // this many needed contents take the whole block
inline constexpr size_t kBlocksAtOnce = 6;
inline constexpr size_t kObjectsAtOnce = 32;

// A block fetched in one piece, with the groups it supplies.
struct WholeBlock {
  uint32_t index = 0;
  Bloco bloco;
  std::vector<BlockGroup> groups;
  uint64_t needed_z = 0;  // compressed size of the contents it supplies
};

struct DownloadPlan {
  std::vector<WholeBlock> blocks;     // ascending block index
  std::vector<ContentGroup> objects;  // fetched one object each
};

// The entries sharing one content hash, groups in the order each hash first occurs. Takes the list by
// value so that an update can hand its entries over instead of holding them twice.
std::vector<ContentGroup> form_content_groups(std::vector<FileEntry> write_list);

// Assigns each group to the block of its first block reference (a reference outside the block list or past
// the block's end counts as none), then keeps a block whole when twice its needed compressed bytes reach
// its size or it supplies 200 or more contents; the groups of other blocks join the objects, in block order.
DownloadPlan plan_downloads(std::vector<ContentGroup> groups, const std::vector<Bloco>& blocos);

}  // namespace vl
