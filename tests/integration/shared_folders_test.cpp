// check as a user who may read but not change the folders it works with: a game installed once for every
// user of the machine, and a launcher installed where only its owner can write. The tests run as root, so
// the launcher (vl-invoke) runs as the user "nobody" through setpriv.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/patch_server.hpp"
#include "support/process.hpp"
#include "support/publish.hpp"
#include "util/crypto.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl::test;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr uid_t kNobody = 65534;

class SharedFolders : public ::testing::Test, protected ServedRelease {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    if (!fs::exists(kSetpriv)) GTEST_SKIP() << "setpriv is missing";
    // Every folder on the way must be open to the other user.
    fs::permissions(tmp.path(), fs::perms(0755));
    ASSERT_TRUE(make_release_key(tmp.path()));
    ASSERT_TRUE(write_launcher_config(tmp / "config.json", key->public_key));
    fs::create_directories(tmp / "home");
    ASSERT_EQ(::chown((tmp / "home").c_str(), kNobody, kNobody), 0);
  }

  void publish_and_serve(ReleaseSpec spec) {
    auto s = ServedRelease::publish_and_serve(std::move(spec));
    ASSERT_TRUE(s) << s.error();
  }

  // One check by `exe`, as root or as nobody; the answer line and the standard error.
  std::pair<std::string, std::string> check(const fs::path& exe, const fs::path& game, bool as_nobody,
                                            std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv;
    if (as_nobody) argv = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.insert(argv.end(), {exe.string(), "--config", (tmp / "config.json").string()});
    env["VL_PATCH_URL"] = server->url();
    env["VL_GAME_DIR"] = game.string();
    env["HOME"] = (tmp / "home").string();
    auto r = run_process(argv, env, "{\"cmd\":\"check\",\"args\":{\"full\":false}}\n");
    for (const auto& line : lines_of(r.out))
      if (line.starts_with("{\"cmd\":\"check\"")) return {line, r.err};
    return {"(no answer) " + r.out, r.err};
  }

  TempDir tmp;
};

const std::vector<GeneratedFile> kGame = {
    {"system/Game.exe", 40'000, 1}, {"data/a.pak", 20'000, 2}, {"data/b.pak", 3000, 3, true}};

std::string state_of(const std::string& answer) {
  const std::string key = "\"state\":\"";
  auto at = answer.find(key);
  if (at == std::string::npos) return "(" + answer + ")";
  at += key.size();
  return answer.substr(at, answer.find('"', at) - at);
}

// A complete game the user may only read: the check ends with the refused write of the hash cache, naming
// it, rather than calling the folder ready.
TEST_F(SharedFolders, AReadOnlyInstalledGameCannotBeCalledReady) {
  ASSERT_TRUE(make_tree(tmp / "src", kGame));
  ASSERT_TRUE(make_tree(tmp / "game", kGame));
  publish_and_serve({});
  const fs::path launcher = tool_path("vl-invoke");

  auto [first, first_err] = check(launcher, tmp / "game", false);
  ASSERT_EQ(state_of(first), "ready") << first << first_err;
  ASSERT_TRUE(fs::remove(tmp / "game/user/launcher/cache.json"));

  auto [shared, err] = check(launcher, tmp / "game", true);
  EXPECT_NE(shared.find(R"("code":"disk")"), std::string::npos) << shared << err;
  EXPECT_NE(shared.find((tmp / "game/user/launcher/cache.json").string()), std::string::npos) << shared << err;
  EXPECT_FALSE(fs::exists(tmp / "game/user/launcher/cache.json"));
}

// A launcher in a folder only its owner may change does not replace itself for another user: it says so
// on its standard error and the check goes on to the game folder.
TEST_F(SharedFolders, ALauncherInAFolderTheUserCannotChangeLeavesItselfAlone) {
  fs::create_directories(tmp / "bin");
  const fs::path exe = tmp / "bin" / "launcher";
  copy_program(tool_path("vl-invoke"), exe);
  std::string next = *read_file(exe);
  next.push_back('\0');
  ASSERT_TRUE(write_file(tmp / "next-launcher", next));
  ASSERT_TRUE(make_tree(tmp / "src", kGame));
  publish_and_serve({.launcher = tmp / "next-launcher"});
  fs::create_directories(tmp / "game");
  ASSERT_EQ(::chown((tmp / "game").c_str(), kNobody, kNobody), 0);
  const std::string before = vl::sha256_hex(*read_file(exe));

  auto [answer, err] = check(exe, tmp / "game", true);
  EXPECT_EQ(state_of(answer), "install") << answer << err;
  EXPECT_NE(err.find("atualização do launcher ignorada: sem permissão de escrita em " + (tmp / "bin").string()),
            std::string::npos)
      << err;
  EXPECT_EQ(vl::sha256_hex(*read_file(exe)), before);
  EXPECT_FALSE(fs::exists(tmp / "bin/launcher.new"));
  EXPECT_FALSE(fs::exists(tmp / "bin/launcher.old"));
  const std::string h = vl::sha256_hex(next);
  EXPECT_EQ(server->count("/objects/" + h.substr(0, 2) + "/" + h), 0u) << "nothing to download for it";
}

}  // namespace
