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
