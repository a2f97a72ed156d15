#include "util/big_buffer.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace vl {
namespace {

// A buffer growing from heap-sized to mapped sizes keeps its contents at every step; mapped ones start on
// a 2 MiB boundary.
TEST(BigAllocator, GrowsAcrossTheMappedSizeKeepingItsContents) {
  std::vector<uint64_t, BigAllocator<uint64_t>> v;
  for (uint64_t i = 0; i < (uint64_t{5} << 20) / sizeof(uint64_t); ++i) {
    v.push_back(i * 2654435761u);
    if (v.size() == v.capacity() && v.size() * sizeof(uint64_t) >= (size_t{2} << 20)) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % (std::uintptr_t{2} << 20), 0u);
    }
  }
  for (uint64_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i * 2654435761u) << i;
  v.clear();
  v.shrink_to_fit();
  EXPECT_EQ(v.capacity(), 0u);
}

}  // namespace
}  // namespace vl
