// A set of relative paths compared with ASCII letters folded, as the update engine compares paths. It holds
// views, not copies: the texts must outlive the set. Built for lists of 100,000 paths, it allocates one
// table and no string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vl {

class FoldedPathSet {
 public:
  explicit FoldedPathSet(size_t expected = 0);

  // False when a path equal to `p`, letters folded, is already there.
  bool insert(std::string_view p);
  bool contains(std::string_view p) const;
  // The place of the path equal to `p`, letters folded, in the order of the insertions that succeeded;
  // none when there is no such path.
  std::optional<size_t> index_of(std::string_view p) const;
  // The path at that place, spelled as it was inserted.
  std::string_view at(size_t index) const { return paths_[index]; }
  size_t size() const { return paths_.size(); }

 private:
  // The slot holding `p` (hash `h`), or the free one where it belongs.
  size_t find_slot(std::string_view p, uint64_t h) const;
  void grow();

  // Each slot: 0 when free, else the upper half of the path's hash and its index in `paths_` + 1, so most
  // probes settle without reading a path, and the table stays small enough to stay in the cache.
  std::vector<uint64_t> slots_;
  std::vector<std::string_view> paths_;
};

}  // namespace vl
