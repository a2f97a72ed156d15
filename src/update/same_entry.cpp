#include "update/same_entry.hpp"

#include <filesystem>

namespace vl {

bool same_entry(const platform::GameDir& dir, std::string_view a, std::string_view b) {
  size_t end_a = 0, end_b = 0;
  for (;;) {
    end_a = a.find('/', end_a);
    end_b = b.find('/', end_b);
    if ((end_a == std::string_view::npos) != (end_b == std::string_view::npos)) return false;
    // A hard link elsewhere is the same file in another folder: only the whole way makes one entry.
    auto meta_a = dir.lstat(std::filesystem::path(a.substr(0, end_a)));
    auto meta_b = dir.lstat(std::filesystem::path(b.substr(0, end_b)));
    if (!meta_a || !meta_b || meta_a->device != meta_b->device || meta_a->inode != meta_b->inode) return false;
    if (end_a == std::string_view::npos) return true;
    ++end_a;
    ++end_b;
  }
}

}  // namespace vl
