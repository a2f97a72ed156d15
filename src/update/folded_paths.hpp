// A set of relative paths compared with ASCII letters folded, as the update engine compares paths. It holds
// views, not copies: the texts must outlive the set. Built for lists of 100,000 paths, it allocates one
// table and no string.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace vl {

class FoldedPathSet {
 public:
  explicit FoldedPathSet(size_t expected = 0);

  // False when a path equal to `p`, letters folded, is already there.
  bool insert(std::string_view p);
  bool contains(std::string_view p) const;

 private:
  struct Slot {
    std::string_view path;
    bool used = false;
  };
  size_t find_slot(std::string_view p) const;  // the slot holding `p`, or the free one where it belongs
  void grow();

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace vl
