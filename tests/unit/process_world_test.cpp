// Children started by the tests live in a world of their own, never in the developer's home or session.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vl::test {
namespace {

// Splits each line of env's output at its first '=', so a value holding '=' stays whole; a line
// without '=' is dropped and a repeated name keeps its last value.
std::map<std::string, std::string> env_of(const ProcessResult& r) {
  std::map<std::string, std::string> out;
  for (const auto& l : lines_of(r.out))
    if (auto eq = l.find('='); eq != std::string::npos) out[l.substr(0, eq)] = l.substr(eq + 1);
  return out;
}

TEST(ChildWorld, HomeRuntimeAndBusArePrivateUnlessTheTestChoseThem) {
  // Two separate runs, so the loop can check that both children were given the same folders.
  auto first = env_of(run_process({"/usr/bin/env"}));
  auto again = env_of(run_process({"/usr/bin/env"}));
  for (const char* v : {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    SCOPED_TRACE(v);
    ASSERT_TRUE(first.contains(v));
    EXPECT_TRUE(std::filesystem::is_directory(first[v]));
    const char* own = std::getenv(v);
    EXPECT_NE(first[v], own ? own : "");
    EXPECT_EQ(first[v], again[v]) << "every child of one program shares its world";
  }
  // Masking with perms::all drops the file type bits, so the runtime folder must be exactly 0700:
  // owner only.
  EXPECT_EQ(std::filesystem::status(first["XDG_RUNTIME_DIR"]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_NE(first["DBUS_SESSION_BUS_ADDRESS"], std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS") ?: ""));

  auto chosen = env_of(run_process({"/usr/bin/env"}, {{"XDG_DATA_HOME", "/chosen"}}));
  EXPECT_EQ(chosen["XDG_DATA_HOME"], "/chosen");
  const char* before = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = before ? before : "";
  // A variable the test process sets itself reaches the child unchanged. The old value, or its
  // absence, is put back afterwards so later tests see the original environment.
  setenv("XDG_CONFIG_HOME", "/set-by-test", 1);
  EXPECT_EQ(env_of(run_process({"/usr/bin/env"}))["XDG_CONFIG_HOME"], "/set-by-test");
  if (before)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace vl::test
