/*
 * Tests the profile reader and writer on small files in a temporary folder. The read cases pin how
 * an integer is found: the first section of that name holding the key, with case ignored in both
 * names. Leading digits are parsed and wrap at 32 bits, and the default comes back when the key,
 * its value or the file is absent. The write cases pin that one value changes while every other
 * byte stays as it was. Negatives must read back, and a missing file is created but a missing
 * folder is not.
 */
#include "platform/profile_ini.hpp"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vl::platform {
namespace {

struct ReadCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  int32_t def;
  int32_t want;
};

TEST(ProfileIni, ReadsAsTheGameDoes) {
  // 4294967295 reads as -1 because the digits wrap to 32 bits. An empty or blank value gives the
  // default, but text without digits or a lone sign gives 0. In "first section holding the key",
  // the first [a] lacks k, so the search moves on to [A] and finds 3, not the later [a]'s 4.
  const ReadCase cases[] = {
      {"exact", "[video]\r\nfullScreen=1\r\n", "video", "fullScreen", 7, 1},
      {"section and key ignore case", "[VIDEO]\r\nFULLSCREEN=1\r\n", "video", "fullScreen", 7, 1},
      {"first of two keys", "[a]\nk=1\nk=2\n", "a", "k", 7, 1},
      {"first section holding the key", "[a]\nx=1\n[b]\nk=5\n[A]\nk=3\n[a]\nk=4\n", "a", "k", 7, 3},
      {"first of two sections", "[a]\nk=1\n[a]\nk=2\n", "a", "k", 7, 1},
      {"negative", "[a]\nk=-1\n", "a", "k", 7, -1},
      {"plus sign", "[a]\nk=+12\n", "a", "k", 7, 12},
      {"digits then text", "[a]\nk=144fps\n", "a", "k", 7, 144},
      {"no digits", "[a]\nk=abc\n", "a", "k", 7, 0},
      {"lone sign", "[a]\nk=-\n", "a", "k", 7, 0},
      {"empty value", "[a]\nk=\n", "a", "k", 7, 7},
      {"blank value", "[a]\nk=   \n", "a", "k", 7, 7},
      {"no equals sign", "[a]\nk\n", "a", "k", 7, 7},
      {"blanks around key and value", "[a]\n\t k \t= 42 \n", "a", "k", 7, 42},
      {"blanks inside brackets", "  [ a ]  \nk=5\n", "a", "k", 7, 5},
      {"quoted value", "[a]\nk=\"15\"\n", "a", "k", 7, 15},
      {"wraps at 32 bits", "[a]\nk=4294967295\n", "a", "k", 7, -1},
      {"absent key", "[a]\nx=5\n", "a", "k", 7, 7},
      {"absent key, negative default", "[a]\nx=5\n", "a", "k", -1, -1},
      {"key in another section", "[a]\nx=5\n[b]\nk=5\n", "a", "k", 7, 7},
      {"key before any section", "k=5\n[a]\n", "a", "k", 7, 7},
      {"prefix of a key", "[a]\nkk=5\n", "a", "k", 7, 7},
      {"prefix of a section", "[ab]\nk=5\n", "a", "k", 7, 7},
      {"comment line", "[a]\n;k=5\n", "a", "k", 7, 7},
      {"CRLF", "[a]\r\nk=9\r\n", "a", "k", 7, 9},
      {"no final line feed", "[a]\r\nk=9", "a", "k", 7, 9},
      {"byte-order mark", "\xEF\xBB\xBF[a]\r\nk=9\r\n", "a", "k", 7, 9},
      {"empty file", "", "a", "k", 7, 7},
  };
  // One folder serves every case; each case overwrites t.ini before reading, so no case sees
  // another's text.
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "t.ini";
    test::write_file(file, c.text);
    EXPECT_EQ(profile_read_int(file, c.section, c.key, c.def), c.want);
  }
}

TEST(ProfileIni, MissingFileReadsTheDefault) {
  test::TempDir dir;
  EXPECT_EQ(profile_read_int(dir / "none.ini", "a", "k", -1), -1);
  EXPECT_EQ(profile_read_int(dir.path(), "a", "k", 3), 3);  // a folder is no file
}

struct WriteCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

TEST(ProfileIni, WriteChangesOnlyOneValue) {
  // Results are compared byte for byte. A replaced line keeps the key's own spelling and spaces,
  // and a bare "k " gains its '='. A new key goes after the section's last non-blank line. Added
  // lines take the file's own line ending, or CRLF for an empty file, and a last line without a
  // feed gets one first.
  const WriteCase cases[] = {
      {"replace in place, CRLF", "[video]\r\ntexture=0\r\nfullScreen=0\r\nresolution=2\r\n[audio]\r\nmusicSound=5\r\n",
       "video", "fullScreen", "1",
       "[video]\r\ntexture=0\r\nfullScreen=1\r\nresolution=2\r\n[audio]\r\nmusicSound=5\r\n"},
      {"replace keeps the key's spelling and spacing", "[Video]\r\n  FullScreen = 1  \r\n", "video", "fullscreen", "0",
       "[Video]\r\n  FullScreen = 0  \r\n"},
      {"replace a longer value", "[a]\nk=1\nz=2\n", "a", "k", "-1", "[a]\nk=-1\nz=2\n"},
      {"replace an empty value", "[a]\nk=\nz=2\n", "a", "k", "5", "[a]\nk=5\nz=2\n"},
      {"replace only the first of two keys", "[a]\nk=1\nk=2\n", "a", "k", "9", "[a]\nk=9\nk=2\n"},
      {"key without equals sign", "[a]\nk \nz=2\n", "a", "k", "5", "[a]\nk=5\nz=2\n"},
      {"other bytes kept", "; the game's own\r\n[a]\r\n\tx = caf\xC3\xA9 \r\nk=1\r\n\r\n;end", "a", "k", "2",
       "; the game's own\r\n[a]\r\n\tx = caf\xC3\xA9 \r\nk=2\r\n\r\n;end"},
      {"add key after the section's last line", "[a]\nx=1\n\n[b]\ny=2\n", "a", "k", "5", "[a]\nx=1\nk=5\n\n[b]\ny=2\n"},
      {"add key to a section without keys", "[a]\n[b]\ny=2\n", "a", "k", "5", "[a]\nk=5\n[b]\ny=2\n"},
      {"add key to the first of two sections", "[a]\nx=1\n[a]\ny=2\n", "A", "k", "5", "[a]\nx=1\nk=5\n[a]\ny=2\n"},
      {"add key at the end of a file without final line feed", "[a]\r\nx=1", "a", "k", "5", "[a]\r\nx=1\r\nk=5\r\n"},
      {"add section, CRLF", "[a]\r\nx=1\r\n", "Language", "lang", "en", "[a]\r\nx=1\r\n[Language]\r\nlang=en\r\n"},
      {"add section, LF", "[a]\nx=1\n", "b", "k", "5", "[a]\nx=1\n[b]\nk=5\n"},
      {"add section after a last line without line feed", "[a]\nx=1", "b", "k", "5", "[a]\nx=1\n[b]\nk=5\n"},
      {"empty file", "", "a", "k", "5", "[a]\r\nk=5\r\n"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "t.ini";
    test::write_file(file, c.before);
    // ASSERT ends the whole test at the first failed write, since comparing bytes after it would
    // mean nothing.
    ASSERT_TRUE(profile_write_string(file, c.section, c.key, c.value).has_value());
    EXPECT_EQ(test::read_file(file), c.after);
  }
}

TEST(ProfileIni, WrittenNegativeReadsBack) {
  test::TempDir dir;
  const auto file = dir / "t.ini";
  test::write_file(file, "[gameOption]\r\nuihd=1\r\n");
  ASSERT_TRUE(profile_write_string(file, "gameOption", "uihd", "-1"));
  EXPECT_EQ(profile_read_int(file, "gameOption", "uihd", 0), -1);
  // fps is absent, so it is added to the existing section. Reading it back with upper-case names
  // checks that the lookup ignores case for a key the writer added.
  ASSERT_TRUE(profile_write_string(file, "gameOption", "fps", "-5"));
  EXPECT_EQ(profile_read_int(file, "GAMEOPTION", "FPS", 0), -5);
}

TEST(ProfileIni, MissingFileIsCreatedButNotItsFolder) {
  test::TempDir dir;
  ASSERT_TRUE(profile_write_string(dir / "new.ini", "Language", "lang", "pt"));
  EXPECT_EQ(test::read_file(dir / "new.ini"), "[Language]\r\nlang=pt\r\n");

  auto r = profile_write_string(dir / "no" / "such" / "t.ini", "a", "k", "1");
  ASSERT_FALSE(r.has_value());
  // The error holds an errno value, ENOENT for the absent parent, and no folder is made along the
  // way.
  EXPECT_EQ(r.error(), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));

  EXPECT_FALSE(profile_write_string(dir.path(), "a", "k", "1").has_value());  // a folder cannot be written
}

}  // namespace
}  // namespace vl::platform
