#include "shared/paths.hpp"

#include <gtest/gtest.h>

namespace vl {
namespace {

namespace fs = std::filesystem;

std::string repeat_parts(size_t bytes) {
  // "aaaaaaaaa/" repeated, cut to the length, never ending in "/".
  std::string s;
  while (s.size() < bytes) s += (s.size() % 10 == 9) ? '/' : 'a';
  if (s.back() == '/') s.back() = 'b';
  return s;
}

TEST(ResolverCaminhoJogo, JoinsEachPartUnderTheBase) {
  const fs::path base = "/jogo";
  auto r = resolver_caminho_jogo(base, "bin/game.exe");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, fs::path("/jogo/bin/game.exe"));
  auto deep = resolver_caminho_jogo(base, "a/b/c.txt");
  ASSERT_TRUE(deep);
  EXPECT_EQ(std::distance(deep->begin(), deep->end()), std::distance(base.begin(), base.end()) + 3);
}

TEST(ResolverCaminhoJogo, RefusesWithTheSameErrorForEveryRule) {
  const std::vector<std::string> refused = {
      "",                 // empty
      repeat_parts(401),  // too long
      "/x",               // absolute
      "a//b",
      "a/",  // empty part
      "./a",
      "a/../b",
      "..",  // dot parts
      "C:/x",
      "a:b",   // drive or stream
      "a\\b",  // backslash
      "data/file.",
      "data/file ",  // trailing dot or space
      "a\tb",
      "a?b",
      "a<b",
      "a>b",
      "a\"b",
      "a|b",
      "a*b",
      std::string("a\x1f"
                  "b"),
      "nul",
      "docs/Com1.txt",
      "con",
      "Aux.txt",
      "lpt9.tar.gz",
      "PRN/x",  // devices
      "user/launcher/state.json",
      "USER/Launcher/x",
      "user/launcher/a",  // inside the launcher's data folder
      // a name that, with the suffix of its replacement, is longer than a folder entry holds
      std::string(250, 'n'),
      "data/" + std::string(300, 'n') + "/x",
  };
  for (const auto& rel : refused) {
    auto r = resolver_caminho_jogo("/jogo", rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error(), CommandError::make("bad-path", "caminho recusado no manifesto: " + rel)) << rel;
  }
}

TEST(ResolverCaminhoJogo, AcceptsTheNearMisses) {
  const std::vector<std::string> accepted = {
      repeat_parts(400),
      "data/.hidden",  // empty stem
      "com10.txt",
      "COM0",
      "LPT10",
      "CONSOLE",
      "nulx",
      "connect.ini",
      "user/system.ini",
      "user/launcherx/a",
      "users",
      "user/launcherx",
      "user/launcher",
      "User/LAUNCHER",
      "user",  // the launcher's data folder itself and the one holding it: folders, which no removal deletes
      std::string(249, 'n'),
      "data/" + std::string(249, 'n'),
      "mapa/ção.txt",  // non-ASCII
      std::string("a\x7f"
                  "b"),  // DEL is allowed
      "a b/c d.txt",
  };
  for (const auto& rel : accepted) EXPECT_TRUE(resolver_caminho_jogo("/jogo", rel)) << rel;
}

}  // namespace
}  // namespace vl
