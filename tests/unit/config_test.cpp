// The configuration and local-test profile: readers, checks, and the built-in text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/config.hpp"
#include "app/startup.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vl;

// The smallest text read_config accepts: every required URL and key, plus a game with only its
// exe. The startup tests copy it as their base.
const char* kMinimal =
    R"({"name":"N","patchUrl":"p","feedUrl":"f","siteUrl":"s","reportUrl":"r","publicKey":"k","game":{"exe":"system/Game.exe"}})";

// Only the built-in key's length (44) and the size of the single game argument (10) are checked,
// never their contents.
TEST(Config, BuiltInTextReadsWithAKeyAndOneGameArgument) {
  auto c = read_config(builtin_config_text());
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->name, "Velmora Online");
  EXPECT_FALSE(c->comingSoon);
  EXPECT_TRUE(c->patchUrl.ends_with("/live/"));
  EXPECT_EQ(c->game.exe, "system/Game.exe");
  ASSERT_EQ(c->game.args.size(), 1u);
  EXPECT_EQ(c->game.args[0].size(), 10u);
  EXPECT_EQ(c->publicKey.size(), 44u);
  EXPECT_TRUE(has_public_key(*c));
  EXPECT_FALSE(c->links.vote.has_value());
}

TEST(Config, DefaultsAndRequiredFields) {
  auto c = read_config(kMinimal);
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c->comingSoon);
  EXPECT_EQ(c->links, Links{});
  EXPECT_TRUE(c->game.args.empty());

  std::string no_game = kMinimal;
  // Cutting at ,"game" and closing the brace removes the game object and nothing else. The error
  // must name the missing field.
  no_game = no_game.substr(0, no_game.find(",\"game\"")) + "}";
  EXPECT_NE(read_config(no_game).error().find("missing field `game`"), std::string::npos);

  auto links = json::from_text<Links>(R"({"site":"s","vote":null})");
  ASSERT_TRUE(links);
  EXPECT_EQ(links->site, "s");
  EXPECT_EQ(links->news, "");
  EXPECT_FALSE(links->discord);
  EXPECT_FALSE(links->vote);
  // An empty array still reads as Links, while GameCfg in array form asks for exactly 2 elements.
  EXPECT_TRUE(json::from_text<Links>("[]"));

  // A repeated key is refused rather than the last one winning.
  EXPECT_NE(json::from_text<GameCfg>(R"({"exe":"a","args":[],"args":[]})").error().find("duplicate field `args`"),
            std::string::npos);
  EXPECT_NE(json::from_text<GameCfg>("[]").error().find("expected struct GameCfg with 2 elements"), std::string::npos);
}

// Empty and blank keys, and any key starting with COLE_AQUI, count as no key. A leading blank
// before the placeholder makes it count as a key, so the prefix test runs on the text as it
// stands.
TEST(Config, PublicKeyPlaceholder) {
  Config c;
  for (auto [key, has] :
       std::initializer_list<std::pair<const char*, bool>>{{"", false},
                                                           {"   ", false},
                                                           {"COLE_AQUI", false},
                                                           {"COLE_AQUI_A_CHAVE", false},
                                                           {" COLE_AQUI", true},
                                                           {"M15UBvMwkNTMD7p3SjqXFnKkox8XTonzIpqI8wkcnFk=", true}}) {
    c.publicKey = key;
    EXPECT_EQ(has_public_key(c), has) << '"' << key << '"';
  }
}

TEST(LocalProfile, ReaderAndChecks) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  // The path and host go through json::quote, but the port is pasted in raw, so a case can put any
  // JSON there.
  auto profile = [&](const std::string& host, const std::string& port, const std::string& path) {
    return "{\"pastaJogo\":" + json::quote(path) + ",\"servidor\":" + json::quote(host) + ",\"porta\":" + port + "}";
  };
  struct Case {
    std::string text;
    std::string expect;  // "" when it passes
  };
  // 253 characters is the longest host accepted; one more is refused.
  const std::string long_host(253, 'a');
  test::write_file(dir / "file.txt", "x");
  // "-.a..b" passes, so the host check looks only at length and at which characters appear, not at
  // label shape. Blanks, underscores and non-ASCII characters fail. The folder must be an existing
  // absolute directory, not a file and not a relative path.
  const std::vector<Case> cases = {
      {profile("127.0.0.1", "1", folder), ""},
      {profile(long_host, "1", folder), ""},
      {profile("-.a..b", "1", folder), ""},
      {profile(long_host + "a", "1", folder), "servidor inválido: " + long_host + "a"},
      {profile("", "1", folder), "servidor inválido: "},
      {profile("a b", "1", folder), "servidor inválido: a b"},
      {profile("a_b", "1", folder), "servidor inválido: a_b"},
      {profile("ação", "1", folder), "servidor inválido: ação"},
      {profile("h", "0", folder), "porta inválida"},
      {profile("h", "1", "relative"), "a pasta do jogo não existe: relative"},
      {profile("h", "1", (dir / "file.txt").string()), "a pasta do jogo não existe: " + (dir / "file.txt").string()},
      {profile("h", "1", folder + "/missing"), "a pasta do jogo não existe: " + folder + "/missing"},
      // the host check comes first
      {profile("a b", "0", "relative"), "servidor inválido: a b"},
  };
  // Every text here reads without error, so each refusal comes from check_local, not from
  // read_local.
  for (const auto& c : cases) {
    auto l = read_local(c.text);
    ASSERT_TRUE(l) << c.text << " -> " << l.error();
    auto msg = check_local(*l);
    EXPECT_EQ(msg.value_or(""), c.expect) << c.text;
  }
  // A port such as 70000, a negative or quoted port, or a missing one fails while reading, before
  // any check runs.
  for (const char* bad :
       {R"({"pastaJogo":"/","servidor":"h","porta":70000})", R"({"pastaJogo":"/","servidor":"h","porta":-1})",
        R"({"pastaJogo":"/","servidor":"h"})", R"({"pastaJogo":"/","servidor":"h","porta":"1"})"})
    EXPECT_FALSE(read_local(bad)) << bad;
  // Unknown keys such as a comment are allowed.
  EXPECT_TRUE(read_local(R"({"comentario":"x","pastaJogo":"/","servidor":"h","porta":1})"));
}

TEST(Startup, EnvOverridesAndTrailingSlash) {
  auto base = *read_config(kMinimal);
  struct Case {
    std::map<std::string, const char*> env;
    std::string patch;
    bool soon;
  };
  // A blank VL_PATCH_URL is ignored and every patch URL gains a trailing slash. VL_COMING_SOON
  // turns on only for "1" after trimming; "yes" and "0" leave it off.
  const std::vector<Case> cases = {
      {{}, "p/", false},
      {{{"VL_PATCH_URL", "http://127.0.0.1:1/x"}}, "http://127.0.0.1:1/x/", false},
      {{{"VL_PATCH_URL", "   "}}, "p/", false},
      {{{"VL_COMING_SOON", " 1 "}}, "p/", true},
      {{{"VL_COMING_SOON", "yes"}}, "p/", false},
      {{{"VL_COMING_SOON", "0"}}, "p/", false},
  };
  for (const auto& c : cases) {
    // All four variables are cleared before each case so one case's settings cannot leak into the
    // next.
    for (const char* v : {"VL_PATCH_URL", "VL_FEED_URL", "VL_REPORT_URL", "VL_COMING_SOON"}) unsetenv(v);
    for (const auto& [k, v] : c.env) setenv(k.c_str(), v, 1);
    Config cfg = base;
    apply_env_overrides(cfg);
    EXPECT_EQ(cfg.patchUrl, c.patch);
    EXPECT_EQ(cfg.comingSoon, c.soon);
  }
  for (const char* v : {"VL_PATCH_URL", "VL_COMING_SOON"}) unsetenv(v);
  // With the variables unset, the built-in comingSoon stays true, and an empty patch URL still
  // gets its slash and becomes "/".
  base.comingSoon = true;
  base.patchUrl = "";
  apply_env_overrides(base);
  EXPECT_TRUE(base.comingSoon);  // unset leaves the built-in value
  EXPECT_EQ(base.patchUrl, "/");

  setenv("VL_GAME_DIR", "/nowhere ", 1);
  // VL_GAME_DIR is used exactly as written, trailing blank included.
  EXPECT_EQ(env_override("VL_GAME_DIR"), "/nowhere ");
  EXPECT_EQ(choose_game_folder(std::nullopt, std::filesystem::path("/opt/x/launcher")), "/nowhere ");
  // A relative folder is taken against the folder the launcher started in, blanks and all.
  setenv("VL_GAME_DIR", "jogo ", 1);
  EXPECT_EQ(choose_game_folder(std::nullopt, std::filesystem::path("/opt/x/launcher")),
            std::filesystem::current_path() / "jogo ");
  unsetenv("VL_GAME_DIR");
  // Without the variable, the folder is the one holding the launcher. With no launcher path
  // either, it is the current folder plus ".", compared as native text, so the exact form matters.
  EXPECT_EQ(choose_game_folder(std::nullopt, std::filesystem::path("/opt/x/launcher")), "/opt/x");
  EXPECT_EQ(choose_game_folder(std::nullopt, std::nullopt).native(), (std::filesystem::current_path() / ".").native());
  setenv("VL_GAME_DIR", "/ignored", 1);
  // A local profile's folder wins over VL_GAME_DIR.
  EXPECT_EQ(choose_game_folder(Local{"/profile", "h", 1}, std::nullopt), "/profile");
  unsetenv("VL_GAME_DIR");
}

TEST(Startup, CommandLine) {
  // One leading plus is allowed and the whole 32-bit range fits. An empty value, a minus sign,
  // trailing characters, 4294967296 or a space instead of "=" gives no pid.
  for (auto [arg, pid] :
       std::initializer_list<std::pair<const char*, std::optional<uint32_t>>>{{"--wait-pid=42", 42},
                                                                              {"--wait-pid=+42", 42},
                                                                              {"--wait-pid=4294967295", 4294967295u},
                                                                              {"--wait-pid=", std::nullopt},
                                                                              {"--wait-pid=+", std::nullopt},
                                                                              {"--wait-pid=-42", std::nullopt},
                                                                              {"--wait-pid=4x", std::nullopt},
                                                                              {"--wait-pid=4294967296", std::nullopt},
                                                                              {"--wait-pid 4", std::nullopt}})
    EXPECT_EQ(parse_wait_pid(arg), pid) << arg;

  using Args = std::vector<std::string>;
  // With several flags the last one wins. A bare --local takes the next argument as its value;
  // "--local=" or nothing after it gives an empty name. "--localx" is a different flag.
  EXPECT_EQ(local_profile_arg(Args{"exe"}), std::nullopt);
  EXPECT_EQ(local_profile_arg(Args{"exe", "--local"}), "");
  EXPECT_EQ(local_profile_arg(Args{"exe", "--local="}), "");
  EXPECT_EQ(local_profile_arg(Args{"exe", "--local=a.json", "--local=b.json"}), "b.json");
  EXPECT_EQ(local_profile_arg(Args{"exe", "--local", "x.json"}), "x.json");
  EXPECT_EQ(local_profile_arg(Args{"exe", "--localx"}), std::nullopt);
  // The argument after --local is still an argument in its own right.
  EXPECT_EQ(local_profile_arg(Args{"exe", "--local", "--local=z.json"}), "z.json");
  // A value that is not valid UTF-8 gives no profile at all.
  EXPECT_EQ(local_profile_arg(Args{"exe", "--local=\xff"}), std::nullopt);
}

TEST(Startup, ProfileFileHandling) {
  test::TempDir dir;
  const std::string good = "{\"pastaJogo\":" + json::quote(dir.path().string()) + ",\"servidor\":\"h\",\"porta\":7}";
  // The file starts with three extra bytes before the JSON, and the path is wrapped in double
  // quotes. The loader strips both, so the port reads as 7.
  test::write_file(dir / "bom.json", "\xEF\xBB\xBF" + good);
  auto l = load_local_profile("\"" + (dir / "bom.json").string() + "\"");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->porta, 7);

  auto missing = load_local_profile("");
  ASSERT_FALSE(missing);
  // An empty path still reaches the file system, and the error carries the empty name and the OS
  // error text.
  EXPECT_EQ(missing.error(), "não consegui ler : No such file or directory (os error 2)");

  test::write_file(dir / "bad.json", "{\"pastaJogo\":1}");
  auto bad = load_local_profile((dir / "bad.json").string());
  ASSERT_FALSE(bad);
  // A type error is reported with the file's path and the line and column where reading stopped.
  EXPECT_EQ(bad.error(),
            (dir / "bad.json").string() + ": invalid type: integer `1`, expected a string at line 1 column 14");
}

TEST(Startup, LeftoversBesideTheExecutableAreRemoved) {
  test::TempDir dir;
  test::write_file(dir / "launcher", "x");
  test::write_file(dir / "launcher.old", "x");
  test::write_file(dir / "launcher.new", "x");
  test::write_file(dir / "other.new", "x");
  // Only launcher.old and launcher.new beside the given executable go; other.new stays. Running
  // again, or with no executable path, finds nothing and does not fail.
  remove_update_leftovers(dir / "launcher");
  EXPECT_FALSE(std::filesystem::exists(dir / "launcher.old"));
  EXPECT_FALSE(std::filesystem::exists(dir / "launcher.new"));
  EXPECT_TRUE(std::filesystem::exists(dir / "other.new"));
  remove_update_leftovers(dir / "launcher");  // nothing left to remove: no failure
  remove_update_leftovers(std::nullopt);
}

}  // namespace
