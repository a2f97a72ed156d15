// The launcher's swap of its own executable, run in this process against a release made by vl-publish:
// the folder's change notifications show every step the swap takes at the launcher's path.
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/patch_server.hpp"
#include "support/publish.hpp"
#include "support/recording_app.hpp"
#include "update/manifest.hpp"
#include "update/self_update.hpp"
#include "util/crypto.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using vl::test::RecordingApp;

struct FolderEvent {
  uint32_t mask;
  std::string name;
};

// Every notification queued for the watch, without waiting for more.
std::vector<FolderEvent> drain(int fd) {
  std::vector<FolderEvent> out;
  alignas(inotify_event) char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    for (ssize_t at = 0; at < n;) {
      auto* e = reinterpret_cast<inotify_event*>(buf + at);
      out.push_back({e->mask, e->len ? std::string(e->name) : std::string()});
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

// The launcher's path is never left empty: the old program stays there until one rename puts the new one
// in its place, and stays reachable as "launcher.old" afterwards.
TEST(SelfUpdateSwap, TheLauncherPathIsNeverEmpty) {
  TempDir tmp, game;
  // A program that ends at once whatever its arguments, and the release's one: the same with one byte more.
  const fs::path exe = tmp / "bin" / "launcher";
  fs::create_directories(exe.parent_path());
  fs::copy_file("/bin/true", exe);
  const std::string old_bytes = *test::read_file(exe);
  const std::string next = old_bytes + '\0';
  ASSERT_TRUE(test::write_file(tmp / "next/launcher", next));
  ASSERT_TRUE(test::make_tree(tmp / "src", {{"system/Game.exe", 1000, 1}}));
  test::ServedRelease release;
  ASSERT_TRUE(release.make_release_key(tmp.path()));
  auto served = release.publish_and_serve({.launcher = tmp / "next/launcher"});
  ASSERT_TRUE(served) << served.error();
  auto body = test::read_file(tmp / "out/manifest.vl");
  auto message = verify_manifest(release.key->public_key, *body);
  ASSERT_TRUE(message);
  auto manifest = parse_manifest(*message);
  ASSERT_TRUE(manifest);
  auto state = release.state_for(game.path());
  auto app = std::make_shared<RecordingApp>();

  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, exe.parent_path().c_str(), IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CREATE),
            0);
  set_running_executable(exe);
  auto outcome = run_to_completion(self_update(state, app, *manifest));
  set_running_executable(std::nullopt);
  const auto events = drain(watch);
  ::close(watch);

  ASSERT_TRUE(outcome) << outcome.error().detail;
  EXPECT_EQ(*outcome, SelfUpdateOutcome::Restarting);
  EXPECT_EQ(app->exit_code(), 0);
  EXPECT_EQ(test::read_file(exe), next);
  EXPECT_EQ(test::read_file(tmp / "bin/launcher.old"), old_bytes);
  EXPECT_FALSE(fs::exists(tmp / "bin/launcher.new"));
  bool replaced = false;
  for (const auto& e : events) {
    SCOPED_TRACE(e.name);
    if (e.name != "launcher") continue;
    EXPECT_FALSE(e.mask & (IN_MOVED_FROM | IN_DELETE)) << "the launcher's path was left empty";
    if (e.mask & IN_MOVED_TO) replaced = true;
  }
  EXPECT_TRUE(replaced);
}

}  // namespace
}  // namespace vl
