// The download plan: content groups, and whole blocks versus single objects at the rule's edges.
#include <gtest/gtest.h>

#include "update/plan.hpp"

namespace {

using namespace vl;

// Writes n in decimal, right-aligned in 64 zeros; 53 gives 62 zeros then "53". Distinct n
// therefore give distinct hashes.
std::string hash_of(int n) {
  std::string h(64, '0');
  auto t = std::to_string(n);
  h.replace(64 - t.size(), t.size(), t);
  return h;
}

// The fourth field is the stored size z and the block reference gives index and offset; the second
// field is set to twice z.
FileEntry in_block(int n, uint64_t z, uint32_t block, uint64_t offset) {
  return FileEntry{"f/" + std::to_string(n), z * 2, hash_of(n), z, std::nullopt, BlockRef{block, offset}};
}

TEST(Plan, GroupsShareOneContentInWriteListOrder) {
  FileEntry a{"a", 1, hash_of(1), 1, {}, {}}, b{"b", 1, hash_of(2), 1, {}, {}}, c{"c", 1, hash_of(1), 1, {}, {}};
  // a and c share hash_of(1), so they form one group, in the order first seen.
  auto groups = form_content_groups({a, b, c});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], (ContentGroup{a, c}));
  EXPECT_EQ(groups[1], (ContentGroup{b}));
}

// A block is taken whole when its contents need at least half of it, or when it holds 200
// contents. 150 × 334 = 50100 reaches 50000, but 150 × 333 = 49950 does not.
TEST(Plan, WholeBlockAtHalfOrTwoHundredContents) {
  struct Case {
    int contents;
    uint64_t each_z;
    uint64_t block_z;
    bool whole;
  };
  const Case cases[] = {
      {1, 50, 100, true},   // 2 × 50 = 100
      {1, 49, 100, false},  // 98 < 100
      {150, 333, 100'000, false}, {150, 334, 100'000, true}, {199, 10, 100'000, false}, {200, 10, 100'000, true},
  };
  for (const auto& c : cases) {
    std::vector<ContentGroup> groups;
    // Contents lie back to back in block 0, the i-th at offset i × each_z.
    for (int i = 0; i < c.contents; ++i) groups.push_back({in_block(i, c.each_z, 0, uint64_t(i) * c.each_z)});
    auto plan = plan_downloads(groups, {Bloco{hash_of(999), c.block_z}});
    EXPECT_EQ(plan.blocks.size(), c.whole ? 1u : 0u) << c.contents << " × " << c.each_z;
    EXPECT_EQ(plan.objects.size(), c.whole ? 0u : size_t(c.contents));
    if (c.whole) {
      // needed_z is the sum of the contents' z, and the last group sits at (contents − 1) ×
      // each_z.
      EXPECT_EQ(plan.blocks[0].needed_z, c.each_z * c.contents);
      EXPECT_EQ(plan.blocks[0].groups.back().offset, uint64_t(c.contents - 1) * c.each_z);
    }
  }
}

// Block 2 does not exist in a two-block list, and offset 95 plus 10 ends at 105, past the block's
// 100; both fall back to single objects, as does the entry without a reference. The 60-byte groups
// reach half of their 100-byte blocks, so blocks 0 and 1 are taken whole.
TEST(Plan, BadReferencesAndBlockOrder) {
  const std::vector<Bloco> blocos = {Bloco{hash_of(900), 100}, Bloco{hash_of(901), 100}};
  FileEntry plain{"p", 1, hash_of(50), 10, {}, {}};
  FileEntry past_list = in_block(51, 10, 2, 0);
  FileEntry past_end = in_block(52, 10, 0, 95);
  // Only the first entry with a reference decides where the group goes.
  FileEntry second_of_group = in_block(53, 60, 1, 0);
  FileEntry first_of_group{"q", 120, hash_of(53), 60, {}, {}};
  auto plan = plan_downloads(
      {{plain}, {past_list}, {past_end}, {first_of_group, second_of_group}, {in_block(54, 60, 0, 0)}}, blocos);
  ASSERT_EQ(plan.blocks.size(), 2u);
  EXPECT_EQ(plan.blocks[0].index, 0u);
  EXPECT_EQ(plan.blocks[1].index, 1u);
  EXPECT_EQ(plan.blocks[1].groups[0].group.size(), 2u);
  ASSERT_EQ(plan.objects.size(), 3u);
  EXPECT_EQ(plan.objects[0][0].p, "p");
  EXPECT_EQ(plan.objects[1][0].h, hash_of(51));
  EXPECT_EQ(plan.objects[2][0].h, hash_of(52));
}

}  // namespace
