// The user's base folders follow the environment as it is at each call, ignore relative values, and fall
// back to the account's home only when asked to.
#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vl::platform {
namespace {

// Fixture that saves HOME, XDG_DATA_HOME and XDG_CACHE_HOME before each test and restores them
// after, so the tests' setenv calls do not leak into later tests.
class UserFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < std::size(kNames); ++i)
      if (const char* v = std::getenv(kNames[i])) saved_[i] = v;
  }
  void TearDown() override {
    // A variable that was unset at SetUp is unset again rather than set to an empty string.
    for (size_t i = 0; i < std::size(kNames); ++i)
      saved_[i] ? (void)::setenv(kNames[i], saved_[i]->c_str(), 1) : (void)::unsetenv(kNames[i]);
  }
  // A null value unsets the variable, so a case can tell an absent variable from an empty one.
  static void set(const char* name, const char* value) {
    value ? (void)::setenv(name, value, 1) : (void)::unsetenv(name);
  }

  static constexpr const char* kNames[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};
  // saved_[i] holds the value of kNames[i]; nullopt means it was unset.
  std::optional<std::string> saved_[std::size(kNames)];
};

TEST_F(UserFolders, FollowTheEnvironmentAtEachCall) {
  struct Case {
    const char* home;
    const char* data;
    const char* cache;
    // nullopt means user_folder is expected to find no folder.
    std::optional<std::string> want_data;
    std::optional<std::string> want_cache;
  } cases[] = {
      {"/h", "/d", "/c", "/d", "/c"},
      {"/h", nullptr, nullptr, "/h/.local/share", "/h/.cache"},
      {"/h", "", "", "/h/.local/share", "/h/.cache"},
      {"/h", "rel/d", "rel/c", "/h/.local/share", "/h/.cache"},  // a relative value is ignored
      {"/h2", "/d2", nullptr, "/d2", "/h2/.cache"},
      {nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
      {"relative", nullptr, nullptr, std::nullopt, std::nullopt},
  };
  // All cases run in one process, so each one passes only if the call reads the environment
  // afresh; the "/h2" case, for example, follows the "/h" ones.
  for (const auto& c : cases) {
    set("HOME", c.home);
    set("XDG_DATA_HOME", c.data);
    set("XDG_CACHE_HOME", c.cache);
    // Labels a failure with HOME and XDG_DATA_HOME, using "-" for unset.
    const std::string what = std::string(c.home ? c.home : "-") + " " + (c.data ? c.data : "-");
    EXPECT_EQ(user_folder(UserFolder::data), c.want_data) << what;
    EXPECT_EQ(user_folder(UserFolder::cache), c.want_cache) << what;
  }
}

TEST_F(UserFolders, AccountHomeOnlyWhenAsked) {
  const passwd* pw = getpwuid(geteuid());
  // The fallback is expected to use the account's home, so an account without an absolute one
  // cannot run this test.
  if (!pw || !pw->pw_dir || pw->pw_dir[0] != '/') GTEST_SKIP() << "this account has no home folder";
  set("HOME", nullptr);
  set("XDG_DATA_HOME", nullptr);
  set("XDG_CACHE_HOME", nullptr);
  // With HOME unset and no fallback asked for, no folder is found.
  EXPECT_EQ(user_folder(UserFolder::cache), std::nullopt);
  EXPECT_EQ(user_folder(UserFolder::cache, HomeFallback::account), std::filesystem::path(pw->pw_dir) / ".cache");
  EXPECT_EQ(user_folder(UserFolder::data, HomeFallback::account),
            std::filesystem::path(pw->pw_dir) / ".local" / "share");
  set("HOME", "/h");
  // A set HOME wins over the account's home even when the fallback is asked for.
  EXPECT_EQ(user_folder(UserFolder::data, HomeFallback::account), std::filesystem::path("/h/.local/share"));
}

}  // namespace
}  // namespace vl::platform
