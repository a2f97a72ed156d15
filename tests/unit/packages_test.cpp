// Tagged files against the game's settings file, and optional packages laid over the manifest's files.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "update/packages.hpp"

namespace {

using namespace vl;

// Each entry gets the same fixed sizes, with 5 as the fourth field, so a package's offered bytes
// come to 5 per file: 10 for two files, 0 for none.
FileEntry entry(std::string p, std::string h = std::string(64, 'a'), std::optional<std::string> pk = std::nullopt) {
  return FileEntry{std::move(p), 10, std::move(h), 5, std::move(pk), std::nullopt};
}

TEST(TaggedFiles, FollowTheGameSettingsFile) {
  struct Case {
    const char* ini;  // nullptr: no system.ini
    const char* pk;
    bool kept;
  };
  // Without a settings file, "classico" and "hd" stay and "corvanth1" goes. "classico" needs tema
  // 1 or 2, "corvanth1" needs tema 2, and "hd" goes only at uihd=0. Tags are split on commas with
  // spaces trimmed. Unknown or empty tags keep the file.
  const Case cases[] = {
      {nullptr, "classico", true},
      {"[gameOption]\r\ntema=1\r\n", "classico", true},
      {"[gameOption]\r\ntema=2\r\n", "classico", true},
      {"[gameOption]\r\ntema=0\r\n", "classico", false},
      {"[gameOption]\r\ntema=7\r\n", "classico", false},
      {nullptr, "corvanth1", false},
      {"[gameOption]\r\ntema=2\r\n", "corvanth1", true},
      {"[gameOption]\r\ntema=1\r\n", "corvanth1", false},
      {nullptr, "hd", true},
      {"[gameOption]\r\ntema=1\r\n", "hd", true},
      {"[gameOption]\r\nuihd=0\r\n", "hd", false},
      {"[gameOption]\r\nuihd=1\r\n", "hd", true},
      {"[gameOption]\r\nuihd=0\r\ntema=2\r\n", " hd , corvanth1", false},
      {"[gameOption]\r\nuihd=1\r\ntema=2\r\n", " hd , corvanth1", true},
      {"[gameOption]\r\ntema=1\r\n", "classico,corvanth1", false},  // the second tag decides
      {"[gameOption]\r\ntema=0\r\n", "outra", true},
      {"[gameOption]\r\ntema=0\r\n", "", true},
  };
  for (const auto& c : cases) {
    test::TempDir root;
    // The settings text is written with CRLF line ends under user/system.ini below the root.
    if (c.ini) test::write_file(root / "user/system.ini", c.ini);
    // A fresh list for each case, so a dropped file must add exactly its own path and a kept one
    // nothing.
    std::vector<std::string> deletes;
    const bool kept = keep_for_game_options(root.path(), deletes, entry("data/ui.pak", std::string(64, 'a'), c.pk));
    EXPECT_EQ(kept, c.kept) << (c.ini ? c.ini : "(none)") << " / " << c.pk;
    EXPECT_EQ(deletes, kept ? std::vector<std::string>{} : std::vector<std::string>{"data/ui.pak"});
  }
  // An entry with no tag at all is kept even when no settings file exists.
  test::TempDir root;
  std::vector<std::string> deletes;
  EXPECT_TRUE(keep_for_game_options(root.path(), deletes, entry("a")));
}

TEST(Packages, OfferedByOrderThenManifestOrder) {
  std::vector<Tweak> tweaks = {
      {"b", 2, {{"en", "B"}}, {}, {entry("x", std::string(64, '1')), entry("y", std::string(64, '2'))}},
      {"a", 1, {}, {{"pt-BR", "d"}}, {entry("z")}},
      {"c", 2, {}, {}, {}},
  };
  // The order field (2, 1, 2) sorts the packages: "a" comes first, and "b" stays ahead of "c"
  // because ties keep manifest order.
  auto offered = tweak_list(tweaks);
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[0], (TweakView{"a", {}, {{"pt-BR", "d"}}, 5}));
  EXPECT_EQ(offered[1], (TweakView{"b", {{"en", "B"}}, {}, 10}));
  EXPECT_EQ(offered[2].id, "c");
  EXPECT_EQ(offered[2].bytes, 0u);
  EXPECT_TRUE(tweak_list({}).empty());
}

TEST(Packages, MergeReplacesAppendsAndDeletes) {
  const std::string h1(64, '1'), h2(64, '2'), h3(64, '3'), hb(64, 'b');
  Manifest m;
  m.files = {entry("data/Sky.pak", hb), entry("data/base.pak", hb)};
  m.tweaks = {
      // Offered second: wins over "um" for the shared path.
      {"dois", 2, {}, {}, {entry("DATA/sky.pak", h2), entry("extra/Novo.pak", h2), entry("so/dois.pak", h2)}},
      {"um", 1, {}, {}, {entry("data/sky.pak", h1, "hd"), entry("extra/novo.pak", h1), entry("so/um.pak", h1)}},
      {"fora", 3, {}, {}, {entry("data/base.pak", h3), entry("fora/x.pak", h3), entry("so/um.pak", h3)}},
      {"fora2", 4, {}, {}, {entry("FORA/X.pak", h3)}},
  };
  std::vector<std::string> deletes = {"antes"};
  // "nao-existe" names no package and is passed over; "fora" and "fora2" are not chosen.
  merge_tweak_files(m, {"um", "dois", "nao-existe"}, deletes);

  ASSERT_EQ(m.files.size(), 5u);
  // Paths match in any letter case, so "DATA/sky.pak" replaces "data/Sky.pak" in place.
  EXPECT_EQ(m.files[0].p, "data/Sky.pak");  // the base spelling stays
  EXPECT_EQ(m.files[0].h, h2);
  EXPECT_EQ(m.files[0].pk, std::nullopt);  // taken over from the winning file
  EXPECT_EQ(m.files[1].h, hb);
  // "extra/Novo.pak" takes the spelling and hash of "dois", which is applied after "um".
  // "so/um.pak" keeps h1 from "um", because the unchosen "fora" does not count.
  std::map<std::string, std::string> appended;
  for (size_t i = 2; i < m.files.size(); ++i) appended[m.files[i].p] = m.files[i].h.hex();
  EXPECT_EQ(appended,
            (std::map<std::string, std::string>{{"extra/Novo.pak", h2}, {"so/dois.pak", h2}, {"so/um.pak", h1}}));
  // Unchosen packages lose their own files, once per path, unless the base or a chosen package has them.
  EXPECT_EQ(deletes, (std::vector<std::string>{"antes", "fora/x.pak"}));

  // A manifest with no packages comes back with its files unchanged.
  Manifest none;
  none.files = m.files;
  merge_tweak_files(none, {"um"}, deletes);
  EXPECT_EQ(none.files, m.files);
}

}  // namespace
