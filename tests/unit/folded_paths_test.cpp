#include "update/folded_paths.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vl {
namespace {

TEST(FoldedPathSet, FoldsAsciiLettersOnly) {
  FoldedPathSet set;
  EXPECT_TRUE(set.insert("Data/Mapa.PAK"));
  EXPECT_FALSE(set.insert("data/mapa.pak"));
  EXPECT_TRUE(set.contains("DATA/MAPA.pak"));
  // Bytes outside ASCII are compared as they are; so are the other characters letters fold next to.
  for (std::string_view other :
       {"data/mapa.pa", "data/mapa.pak/", "dat\xc3\x81/mapa.pak", "data/mapa_pak", "data@mapa.pak"})
    EXPECT_FALSE(set.contains(other)) << other;
  EXPECT_TRUE(set.insert("\xc3\x81"));
  EXPECT_TRUE(set.insert("\xc3\xa1"));
  EXPECT_TRUE(set.insert(""));
  EXPECT_FALSE(set.insert(""));
}

// Places count the insertions that succeeded, and a place keeps the spelling first inserted.
TEST(FoldedPathSet, PlacesKeepTheFirstSpelling) {
  FoldedPathSet set;
  ASSERT_TRUE(set.insert("Data/A"));
  ASSERT_FALSE(set.insert("data/a"));
  ASSERT_TRUE(set.insert("data/b"));
  EXPECT_EQ(set.index_of("DATA/A"), 0u);
  EXPECT_EQ(set.index_of("Data/B"), 1u);
  EXPECT_EQ(set.index_of("data/c"), std::nullopt);
  EXPECT_EQ(set.at(*set.index_of("data/a")), "Data/A");
  EXPECT_EQ(set.size(), 2u);
}

TEST(FoldedPathSet, GrowsPastItsExpectedSizeAndKeepsEveryPath) {
  std::vector<std::string> paths;
  for (int i = 0; i < 5000; ++i) paths.push_back("Pasta" + std::to_string(i % 7) + "/Arquivo" + std::to_string(i));
  FoldedPathSet set(10);
  for (const auto& p : paths) ASSERT_TRUE(set.insert(p)) << p;
  for (const auto& p : paths) {
    std::string lower = p;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    ASSERT_TRUE(set.contains(lower)) << p;
    ASSERT_FALSE(set.insert(lower)) << p;
  }
  EXPECT_FALSE(set.contains("pasta0/arquivo5000"));
}

}  // namespace
}  // namespace vl
