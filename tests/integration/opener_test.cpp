// open_url and open_folder hand their text to the desktop's real handler lookup: a handler registered in
// a private XDG tree records what it was given. Where that lookup knows none, stand-ins for xdg-open and the
// Debian browser choices in a private PATH record theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "util/json.hpp"

namespace {

using namespace vl;
using namespace std::chrono_literals;

class Opener : public testing::Test {
 protected:
  void SetUp() override {
    const auto rec = dir / "rec.sh";
    test::write_file(rec, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (dir / "opened.txt").string() + "\"\n");
    std::filesystem::permissions(rec, std::filesystem::perms::owner_all);
    test::write_file(dir / "data/applications/vl-recorder.desktop",
                     "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + rec.string() +
                         " %u\nMimeType=x-scheme-handler/https;inode/directory;\nNoDisplay=true\n");
    test::write_file(dir / "config/mimeapps.list",
                     "[Default Applications]\nx-scheme-handler/https=vl-recorder.desktop\n"
                     "inode/directory=vl-recorder.desktop\n");
  }

  test::ProcessResult invoke(const std::string& lines, bool with_handler = true, std::vector<std::string> args = {}) {
    // Only the stand-ins a test puts in bin/ are on PATH: never the machine's own opener or browser.
    std::filesystem::create_directories(dir / "bin");
    std::map<std::string, std::string> env = {{"VL_GAME_DIR", (dir / "jogo").string()},
                                              {"PATH", (dir / "bin").string()},
                                              {"XDG_DATA_DIRS", (dir / "none").string()},
                                              {"DISPLAY", ""},
                                              {"WAYLAND_DISPLAY", ""}};
    env["XDG_DATA_HOME"] = (dir / (with_handler ? "data" : "none")).string();
    env["XDG_CONFIG_HOME"] = (dir / (with_handler ? "config" : "none")).string();
    args.insert(args.begin(), test::tool_path("vl-invoke"));
    return test::run_process(args, env, lines);
  }

  std::string opened(size_t lines) {
    for (int i = 0; i < 100; ++i) {
      auto text = test::read_file(dir / "opened.txt").value_or("");
      if (test::lines_of(text).size() >= lines) return text;
      std::this_thread::sleep_for(50ms);
    }
    return test::read_file(dir / "opened.txt").value_or("");
  }

  test::TempDir dir;
};

TEST_F(Opener, AcceptedAddressesAndTheGameFolderReachTheHandlerUnchanged) {
  std::filesystem::create_directories(dir / "jogo");
  const std::string url = "https://velmora.example/noticias?x=1&y=a\xC3\xA7\xC3\xA3o";
  auto r = invoke(
      "{\"cmd\":\"open_url\",\"args\":{\"url\":\"https://a b\"}}\n"
      "{\"cmd\":\"open_url\",\"args\":{\"url\":" +
      json::quote(url) +
      "}}\n"
      "{\"cmd\":\"open_folder\"}\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(test::lines_of(r.out),
            (std::vector<std::string>{R"({"cmd":"open_url","err":{"code":"bad-path","detail":"link recusado"}})",
                                      R"({"cmd":"open_url","ok":null})", R"({"cmd":"open_folder","ok":null})"}));
  // The refused address never reached the handler; the two handlers run on their own, in either order.
  auto got = test::lines_of(opened(2));
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = {url, (dir / "jogo").string()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(Opener, TheEdgesOfWhatIsAccepted) {
  const std::vector<std::string> accepted = {"https://",
                                             "https://a\xC2\xA0"
                                             "b",
                                             "https://" + std::string(2039, 'a')};
  std::string lines;
  for (const auto& u : accepted) lines += "{\"cmd\":\"open_url\",\"args\":{\"url\":" + json::quote(u) + "}}\n";
  lines += "{\"cmd\":\"open_url\",\"args\":{\"url\":" + json::quote("https://" + std::string(2040, 'a')) + "}}\n";
  auto r = invoke(lines);
  // A refusal answers at once, ahead of the addresses still being handed over.
  auto out = test::lines_of(r.out);
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<std::string>{R"({"cmd":"open_url","err":{"code":"bad-path","detail":"link recusado"}})",
                                           R"({"cmd":"open_url","ok":null})", R"({"cmd":"open_url","ok":null})",
                                           R"({"cmd":"open_url","ok":null})"}));
  auto got = test::lines_of(opened(3));
  std::sort(got.begin(), got.end());
  auto want = accepted;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(Opener, NoHandlerIsAnIoFailure) {
  auto r = invoke("{\"cmd\":\"open_url\",\"args\":{\"url\":\"https://velmora.example/\"}}\n", false);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(R"({"cmd":"open_url","err":{"code":"io","detail":")")) << r.out;
}

// Where the desktop names no handler, xdg-open and then, for web addresses, x-www-browser and
// sensible-browser are tried in turn; each stand-in logs its name and argument, then ends as it is told.
TEST_F(Opener, WithoutADesktopHandlerTheFallbacksAreTriedInTurn) {
  std::filesystem::create_directories(dir / "jogo");
  const std::string url = "https://velmora.example/a?b=1&c='d'&e=$(id)";
  const auto log = dir / "fallbacks.txt";
  struct Case {
    const char* name;
    std::map<std::string, std::string> ends;  // stand-in name -> how its script ends; absent: not installed
    bool folder;
    std::vector<std::string> ran;  // in order
    bool ok;
    // The launcher's clock, for a handler that never ends before the answer: its wait for the handler to end
    // is waited out, a twentieth as long. Handlers that end at once are waited for on the real time, however
    // slowly they run.
    std::vector<std::string> clock = {};
  };
  const std::vector<Case> cases = {
      {"xdg-open opens it", {{"xdg-open", "exit 0"}, {"x-www-browser", "exit 0"}}, false, {"xdg-open"}, true},
      {"xdg-open fails, the browser opens it",
       {{"xdg-open", "exit 4"}, {"x-www-browser", "exit 0"}},
       false,
       {"xdg-open", "x-www-browser"},
       true},
      {"only sensible-browser, past a killed browser",
       {{"x-www-browser", "kill -9 $$"}, {"sensible-browser", "exit 0"}},
       false,
       {"x-www-browser", "sensible-browser"},
       true},
      {"a browser still in the foreground has opened it",
       // It ends once released or once the test's folder is gone, so no run of the test leaves it behind.
       {{"x-www-browser", "while [ ! -e '" + (dir / "release").string() + "' ] && [ -d '" + dir.path().string() +
                              "' ]; do /bin/sleep 0.2; done"}},
       false,
       {"x-www-browser"},
       true,
       {"--time-scale", "0.05"}},
      {"none can", {{"xdg-open", "exit 1"}, {"x-www-browser", "exit 2"}}, false, {"xdg-open", "x-www-browser"}, false},
      {"a folder goes to xdg-open", {{"xdg-open", "exit 0"}}, true, {"xdg-open"}, true},
      {"a folder never goes to a browser",
       {{"xdg-open", "exit 3"}, {"x-www-browser", "exit 0"}, {"sensible-browser", "exit 0"}},
       true,
       {"xdg-open"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "bin");
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::remove(log);
    for (const auto& [name, end] : c.ends) {
      const auto script = dir / "bin" / name;
      test::write_file(script,
                       "#!/bin/sh\nprintf '%s %s\\n' '" + name + "' \"$*\" >> '" + log.string() + "'\n" + end + "\n");
      std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    auto r = invoke(c.folder ? "{\"cmd\":\"open_folder\"}\n"
                             : "{\"cmd\":\"open_url\",\"args\":{\"url\":" + json::quote(url) + "}}\n",
                    false, c.clock);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string cmd = c.folder ? "open_folder" : "open_url";
    if (c.ok) {
      EXPECT_EQ(r.out, "{\"cmd\":\"" + cmd + "\",\"ok\":null}\n");
    } else {
      EXPECT_TRUE(r.out.starts_with("{\"cmd\":\"" + cmd + "\",\"err\":{\"code\":\"io\",\"detail\":\"")) << r.out;
      for (const auto& name : c.ran) EXPECT_NE(r.out.find(name), std::string::npos) << name << " in " << r.out;
    }
    std::vector<std::string> want;
    for (const auto& name : c.ran) want.push_back(name + " " + (c.folder ? "file://" + (dir / "jogo").string() : url));
    // A handler still running may not have logged yet when the answer came.
    std::vector<std::string> ran;
    test::wait_until([&] {
      ran = test::lines_of(test::read_file(log).value_or(""));
      return ran.size() >= want.size();
    });
    EXPECT_EQ(ran, want);
  }
  test::write_file(dir / "release", "");
}

}  // namespace
