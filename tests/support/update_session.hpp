// Driving the launcher's check and update as the page does: vl-invoke fed one command at a time, against
// releases made by vl-publish and served by vl-patch-server on 127.0.0.1, and a fixture that owns the folders.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "support/launcher_process.hpp"
#include "support/patch_server.hpp"
#include "support/publish.hpp"
#include "util/crypto.hpp"

extern char** environ;

namespace vl::test {

// One launcher process (vl-invoke, or a copy of it at `exe`) against a patch server and a game folder.
class Launcher : public LauncherProcess {
 public:
  Launcher(const fs::path& exe, const fs::path& config, const fs::path& game_dir, const std::string& patch_url,
           std::vector<std::string> extra_env = {}, const std::vector<std::string>& extra_args = {})
      : LauncherProcess(exe, arguments(config, extra_args), environment(game_dir, patch_url, std::move(extra_env))) {}

  // Waits for a line holding `text`.
  bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return LauncherProcess::wait_for(text, 0, limit) >= 0;
  }

 private:
  static std::vector<std::string> arguments(const fs::path& config, const std::vector<std::string>& extra_args) {
    std::vector<std::string> args = {"--config", config.string(), "--read-timeout-ms", "5000"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return args;
  }
  // The test's environment without its VL_ variables, then these ("NAME=" sets a variable empty).
  static std::vector<std::string> environment(const fs::path& game_dir, const std::string& patch_url,
                                              std::vector<std::string> extra_env) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (!kv.starts_with("VL_")) env.push_back(kv);
    }
    env.push_back("VL_PATCH_URL=" + patch_url);
    env.push_back("VL_GAME_DIR=" + game_dir.string());
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return env;
  }
};

inline rapidjson::Document parse(const std::string& line) {
  rapidjson::Document d;
  d.Parse(line.c_str());
  return d;
}

inline std::string state_of(const std::string& answer) {
  auto d = parse(answer);
  if (d.HasParseError() || !d.HasMember("ok") || !d["ok"].IsObject()) return "(" + answer + ")";
  return d["ok"]["state"].GetString();
}

inline std::string error_code_of(const std::string& answer) {
  auto d = parse(answer);
  if (d.HasParseError()) return "(" + answer + ")";
  if (d.HasMember("err") && d["err"].IsObject()) return d["err"]["code"].GetString();
  if (d.HasMember("ok") && d["ok"].IsObject() && d["ok"]["error"].IsObject())
    return d["ok"]["error"]["code"].GetString();
  return "(" + answer + ")";
}

inline std::string file_hash(const fs::path& p) {
  auto text = read_file(p);
  return text ? vl::sha256_hex(*text) : "missing";
}

// Every file of `from` is in `to` with the same content.
inline void expect_same_tree(const fs::path& from, const fs::path& to) {
  size_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(from)) {
    if (!e.is_regular_file()) continue;
    ++n;
    EXPECT_EQ(file_hash(e.path()), file_hash(to / fs::relative(e.path(), from))) << e.path();
  }
  EXPECT_GT(n, 0u);
}

class UpdateFixture : public ::testing::Test, protected ServedRelease {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vl-update-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "game");
    ASSERT_TRUE(make_release_key(dir));
    config = write_config(key->public_key, false);
  }
  void TearDown() override {
    server.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  fs::path write_config(const std::string& public_key, bool coming_soon) {
    fs::path p = dir / (coming_soon ? "soon.json" : "config.json");
    EXPECT_TRUE(write_launcher_config(p, public_key, coming_soon));
    return p;
  }

  // Publishes `src` as release `version`/`seq` into its own folder and serves it.
  void publish_and_serve(const fs::path& src, const std::string& version, uint64_t seq, ReleaseSpec extra = {}) {
    extra.from = src;
    extra.out = dir / ("out-" + version);
    extra.version = version;
    extra.seq = seq;
    if (!extra.block_max_bytes) extra.block_max_bytes = 64 * 1024;
    release = extra.out;
    auto started = ServedRelease::publish_and_serve(std::move(extra));
    ASSERT_TRUE(started) << started.error();
  }

  std::unique_ptr<Launcher> launcher(std::vector<std::string> env = {}, std::optional<fs::path> exe = {},
                                     const std::vector<std::string>& args = {}) {
    return std::make_unique<Launcher>(exe ? *exe : fs::path(tool_path("vl-invoke")), config, dir / "game",
                                      server->url(), std::move(env), args);
  }

  // check (not full) then update, in one launcher; answers both.
  std::pair<std::string, std::string> check_and_update(std::vector<std::string> env = {}) {
    auto l = launcher(std::move(env));
    l->send("check", R"({"full":false})");
    std::string c = l->answer("check");
    l->send("update");
    return {c, l->answer("update")};
  }

  uint64_t object_requests() {
    uint64_t n = 0;
    for (const auto& r : server->log())
      if (r.path.starts_with("/objects/")) n += r.count;
    return n;
  }

  fs::path dir;
  fs::path config;
  fs::path release;
};

}  // namespace vl::test
