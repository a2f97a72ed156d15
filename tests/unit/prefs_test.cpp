/*
 * Tests preferences kept in user/launcher/prefs.json below a given folder. Reading starts from
 * defaults; a missing, unreadable or rejected file yields defaults. A text is rejected as a whole
 * on any bad value, repeated key or syntax fault, but unknown keys are skipped and values pass
 * through unnormalised. Saving writes a normalised copy as pretty JSON in a fixed key order and
 * leaves the caller's value untouched. Saving failures come back as "io" errors that carry an os
 * error number.
 */
#include "shared/prefs.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vl {
namespace {

// The exact text of a default save: two-space indent, a null locale and an empty tweak list
// written inline as [].
constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"locale\": null,\n"
    "  \"afterLaunch\": \"minimize\",\n"
    "  \"videoInit\": false,\n"
    "  \"tweaks\": [],\n"
    "  \"crashAuto\": true,\n"
    "  \"fpsFundo\": true,\n"
    "  \"atalho\": true,\n"
    "  \"layout\": \"grade\",\n"
    "  \"monitor\": 0,\n"
    "  \"organizarAuto\": true,\n"
    "  \"fpsAutoMigrado\": false\n"
    "}";

TEST(Prefs, MissingFileReadsAsDefaultsAndSavesThem) {
  test::TempDir dir;
  EXPECT_EQ(load_prefs(dir.path()), Prefs{});
  // Saving creates the user/launcher folders when they are missing.
  ASSERT_TRUE(save_prefs(dir.path(), Prefs{}));
  EXPECT_EQ(test::read_file(dir / "user/launcher/prefs.json"), kDefaultFile);
  EXPECT_EQ(load_prefs(dir.path()), Prefs{});
}

// A non-empty tweak list breaks onto one id per line, indented four spaces; parsing the text back
// gives the same value.
TEST(Prefs, FileTextIsPrettyWithTweaksOnePerLine) {
  const Prefs p{.locale = "en",
                .afterLaunch = "close",
                .videoInit = true,
                .tweaks = {"hd-pack", "sons"},
                .crashAuto = false,
                .fpsFundo = false,
                .atalho = false,
                .layout = "cascata",
                .monitor = 3,
                .organizarAuto = false,
                .fpsAutoMigrado = true};
  EXPECT_EQ(prefs_file_text(p),
            "{\n"
            "  \"locale\": \"en\",\n"
            "  \"afterLaunch\": \"close\",\n"
            "  \"videoInit\": true,\n"
            "  \"tweaks\": [\n"
            "    \"hd-pack\",\n"
            "    \"sons\"\n"
            "  ],\n"
            "  \"crashAuto\": false,\n"
            "  \"fpsFundo\": false,\n"
            "  \"atalho\": false,\n"
            "  \"layout\": \"cascata\",\n"
            "  \"monitor\": 3,\n"
            "  \"organizarAuto\": false,\n"
            "  \"fpsAutoMigrado\": true\n"
            "}");
  EXPECT_EQ(parse_prefs(prefs_file_text(p)), p);
}

// A single bad value discards the whole text: with a negative monitor, even the valid "atalho":
// false is lost and plain defaults come back.
TEST(Prefs, ReadingIsLenient) {
  Prefs atalho_off;
  atalho_off.atalho = false;
  Prefs odd;  // values outside their words reach the readers unchanged
  odd.afterLaunch = "sair";
  odd.monitor = 20;
  odd.layout = "";
  Prefs with_locale;
  with_locale.locale = "es";
  with_locale.tweaks = {"b", "a", "a"};

  const struct {
    const char* name;
    std::string text;
    Prefs want;
  } cases[] = {
      {"only one key", R"({"atalho": false})", atalho_off},
      {"white space around", " \r\n\t{\"atalho\":false}\n\n", atalho_off},
      {"unknown keys ignored", R"({"x": [1, {"y": 2}], "atalho": false, "z": null})", atalho_off},
      {"values not normalised", R"({"afterLaunch": "sair", "monitor": 20, "layout": ""})", odd},
      {"locale and tweaks as written", R"({"locale": "es", "tweaks": ["b", "a", "a"]})", with_locale},
      {"null locale", R"({"locale": null, "atalho": false})", atalho_off},
      {"empty object", "{}", Prefs{}},
      {"negative monitor", R"({"atalho": false, "monitor": -1})", Prefs{}},
      {"fractional monitor", R"({"atalho": false, "monitor": 1.5})", Prefs{}},
      {"monitor beyond 32 bits", R"({"atalho": false, "monitor": 4294967296})", Prefs{}},
      {"number in tweaks", R"({"atalho": false, "tweaks": ["a", 1]})", Prefs{}},
      {"null bool", R"({"atalho": null})", Prefs{}},
      {"null afterLaunch", R"({"atalho": false, "afterLaunch": null})", Prefs{}},
      {"key given twice", R"({"atalho": false, "atalho": false})", Prefs{}},
      {"syntax error", R"({"atalho": false,})", Prefs{}},
      {"trailing text", R"({"atalho": false} x)", Prefs{}},
      {"two values", R"({"atalho": false}{})", Prefs{}},
      {"not an object", "true", Prefs{}},
      {"empty", "", Prefs{}},
      {"not UTF-8", "{\"locale\": \"\xFF\", \"atalho\": false}", Prefs{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_prefs(c.text), c.want);
  }
}

// A directory standing at the file's path cannot be read as a file and gives defaults.
TEST(Prefs, DamagedFileReadsAsDefaults) {
  test::TempDir dir;
  test::write_file(dir / "user/launcher/prefs.json", R"({"atalho": false, "monitor": -1})");
  EXPECT_EQ(load_prefs(dir.path()), Prefs{});
  test::write_file(dir / "user/launcher/prefs.json", R"({"atalho": false})");
  EXPECT_FALSE(load_prefs(dir.path()).atalho);
  std::filesystem::remove(dir / "user/launcher/prefs.json");
  std::filesystem::create_directories(dir / "user/launcher/prefs.json");  // unreadable as a file
  EXPECT_EQ(load_prefs(dir.path()), Prefs{});
}

// Only the exact lower-case afterLaunch words are kept, so "Keep" falls back to "minimize". Locale
// must match exactly, so "pt-br" becomes none. Layout is lowered, and monitor is capped at 8.
TEST(Prefs, SavingNormalises) {
  const struct {
    const char* name;
    Prefs given;
    Prefs want;
  } cases[] = {
      {"afterLaunch in other case", {.afterLaunch = "Keep"}, {.afterLaunch = "minimize"}},
      {"afterLaunch words kept", {.afterLaunch = "close"}, {.afterLaunch = "close"}},
      {"keep kept", {.afterLaunch = "keep"}, {.afterLaunch = "keep"}},
      {"locale in lower case", {.locale = "pt-br"}, {.locale = std::nullopt}},
      {"locale kept", {.locale = "pt-BR"}, {.locale = "pt-BR"}},
      {"unknown locale", {.locale = "fr"}, {.locale = std::nullopt}},
      {"layout capitalised", {.layout = "Grade"}, {.layout = "grade"}},
      {"layout kept", {.layout = "principal"}, {.layout = "principal"}},
      {"monitor 12", {.monitor = 12}, {.monitor = 8}},
      {"monitor 8", {.monitor = 8}, {.monitor = 8}},
      {"monitor 7", {.monitor = 7}, {.monitor = 7}},
      {"tweak ids checked, sorted, unique",
       {.tweaks = {"zeta", "alfa-1", "", "Alfa", "com espaco", "alfa-1", std::string(33, 'a'), std::string(32, 'b'),
                   "x_y", "\xC3\xA9"}},
       {.tweaks = {"alfa-1", std::string(32, 'b'), "zeta"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_prefs(c.given), c.want);
  }
}

TEST(Prefs, SaveWritesTheNormalisedCopy) {
  test::TempDir dir;
  Prefs p;
  p.afterLaunch = "KEEP";
  p.monitor = 12;
  p.tweaks = {"a", "a", "Upper", "with space", ""};
  const Prefs given = p;
  ASSERT_TRUE(save_prefs(dir.path(), p));
  // Saving leaves the caller's value unchanged; only the written copy is normalised.
  EXPECT_EQ(p, given);
  Prefs want;
  want.monitor = 8;
  want.tweaks = {"a"};
  EXPECT_EQ(load_prefs(dir.path()), want);
  EXPECT_EQ(test::read_file(dir / "user/launcher/prefs.json"), prefs_file_text(want));
}

// Ids t69 down to t00 go in; after sorting only the first 64, t00 to t63, remain.
TEST(Prefs, SeventyTweaksKeepTheSixtyFourSmallest) {
  Prefs p;
  for (int i = 69; i >= 0; --i) p.tweaks.push_back(fmt::format("t{:02}", i));
  auto n = normalize_prefs(p);
  ASSERT_EQ(n.tweaks.size(), 64u);
  EXPECT_EQ(n.tweaks.front(), "t00");
  EXPECT_EQ(n.tweaks.back(), "t63");
  EXPECT_TRUE(std::is_sorted(n.tweaks.begin(), n.tweaks.end()));
}

// The 5002-byte old file must be cut to the new text, not overwritten in front of leftover bytes.
TEST(Prefs, SaveOverwritesALongerFile) {
  test::TempDir dir;
  test::write_file(dir / "user/launcher/prefs.json", std::string(5000, ' ') + "{}");
  ASSERT_TRUE(save_prefs(dir.path(), Prefs{}));
  EXPECT_EQ(test::read_file(dir / "user/launcher/prefs.json"), kDefaultFile);
}

TEST(Prefs, SaveFailureIsClassified) {
  test::TempDir dir;
  // A plain file where the launcher folder belongs makes the save fail.
  test::write_file(dir / "user/launcher", "a file where the folder belongs");
  auto r = save_prefs(dir.path(), Prefs{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "io");
  EXPECT_NE(r.error().detail.find("(os error "), std::string::npos) << r.error().detail;

  test::TempDir dir2;
  // A folder standing at the file's own path also fails, again with an os error in the detail.
  std::filesystem::create_directories(dir2 / "user/launcher/prefs.json");
  auto r2 = save_prefs(dir2.path(), Prefs{});
  ASSERT_FALSE(r2.has_value());
  EXPECT_NE(r2.error().detail.find("(os error "), std::string::npos) << r2.error().detail;
}

}  // namespace
}  // namespace vl
