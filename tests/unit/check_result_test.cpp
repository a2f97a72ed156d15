// The check's answer as the page reads it, and what counts as a folder holding something.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "update/check_result.hpp"

namespace {

using namespace vl;

// Each listed name and both the "User" and "user" folders count as launcher files or leftovers, so
// the folder reads as holding nothing only when the launcher's exact name is given. One plain file
// such as "a" is enough to make it count.
TEST(FolderNotEmpty, IgnoresTheLauncherAndItsLeftovers) {
  test::TempDir root;
  for (const char* f : {"Launcher.exe", "Setup.OLD", "game.exe.new", "unins000.exe", "Velmora.lnk", ".old", ".new"})
    test::write_file(root / f, "x");
  std::filesystem::create_directories(root / "User");
  std::filesystem::create_directories(root / "user");
  EXPECT_FALSE(folder_not_empty(root.path(), "Launcher.exe"));
  // Case matters for the launcher's own name only.
  EXPECT_TRUE(folder_not_empty(root.path(), "launcher.exe"));
  // Without a launcher name, the launcher's own file is ordinary content, so the same folder reads
  // as holding something.
  EXPECT_TRUE(folder_not_empty(root.path(), std::nullopt));
  test::write_file(root / "a", "x");
  EXPECT_TRUE(folder_not_empty(root.path(), "Launcher.exe"));

  test::TempDir other;
  // "users" is not among the ignored names, so it counts as content. A folder that does not exist
  // reads as empty instead of failing.
  std::filesystem::create_directories(other / "users");
  EXPECT_TRUE(folder_not_empty(other.path(), std::nullopt));
  EXPECT_FALSE(folder_not_empty(other / "missing", std::nullopt));
}

// The text keeps one fixed key order and writes null for each unset optional. fetch_failure is set
// here yet never appears in the output.
TEST(WriteStatus, KeysInOrderAndNoFetchFailure) {
  CheckResult r;
  r.root = "/jogo";
  r.error = CommandError::make("network", "HTTP 404 Not Found em http://x/manifest.vl");
  r.error->reason = "http";
  r.error->http = 404;
  r.fetch_failure = FetchFailureDetails{5, 10, 20, 1};
  r.tweaks = {TweakView{"ceu", {{"en", "Sky"}}, {}, 7}};
  EXPECT_EQ(
      write_status(r),
      R"({"state":"offline","localVersion":null,"remoteVersion":null,"files":0,"downloadBytes":0,"writeBytes":0,)"
      R"("clientBytes":0,"installed":false,"freeBytes":null,"folderNotEmpty":false,"root":"/jogo",)"
      R"("error":{"code":"network","detail":"HTTP 404 Not Found em http://x/manifest.vl","reason":"http","http":404},)"
      R"("tweaks":[{"id":"ceu","nome":{"en":"Sky"},"desc":{},"bytes":7}]})");
  // An error with no reason or http code writes only code and detail. The emptied tweaks list is
  // written as [].
  r.error = CommandError::make("rollback", "x");
  r.tweaks.clear();
  r.freeBytes = 9;
  r.localVersion = "1.0";
  EXPECT_NE(write_status(r).find(R"("localVersion":"1.0")"), std::string::npos);
  EXPECT_NE(write_status(r).find(R"("freeBytes":9,)"), std::string::npos);
  EXPECT_NE(write_status(r).find(R"("error":{"code":"rollback","detail":"x"},"tweaks":[]})"), std::string::npos);
  // restarting_status differs from a default result only in its state: root is empty and error is
  // null.
  EXPECT_EQ(write_status(restarting_status()),
            R"({"state":"restarting","localVersion":null,"remoteVersion":null,"files":0,"downloadBytes":0,)"
            R"("writeBytes":0,"clientBytes":0,"installed":false,"freeBytes":null,"folderNotEmpty":false,"root":"",)"
            R"("error":null,"tweaks":[]})");
}

}  // namespace
