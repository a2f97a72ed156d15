// The launcher's own Wine prefix and the launch of a Windows client around it, with a stand-in "wine" (a shell
// script that logs what it is asked and plays the prefix's making): a half-made prefix is made again, the
// debugger is turned off, a client waits as "abrindo" while the prefix is made off the monitor thread, and a
// missing Wine fails the launch with a detail that says what to install.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/wine.hpp"
#include "support/launcher_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl::test;
using namespace std::chrono_literals;

// A Windows program's first bytes: enough for the launcher to take it for one.
std::string pe_bytes() {
  std::string pe(0x100, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3C] = 0x80;
  pe.replace(0x80, 4, std::string("PE\0\0", 4));
  return pe;
}

class WinePrefixo : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(dir.path());
    // wineboot makes the prefix's registry, after waiting for a file when the test asks it to; reg and
    // wineserver are logged; anything else is the client: its arguments and environment are written down.
    fake_wine("");
  }

  void fake_wine(const std::string& boot_wait) {
    write_file(root / "bin/wine",
               "#!/bin/sh\n"
               "echo \"wine $*\" >> " +
                   (root / "log").string() +
                   "\n"
                   "case \"$1\" in\n"
                   "  wineboot) " +
                   boot_wait +
                   " mkdir -p \"$WINEPREFIX\" && echo reg > \"$WINEPREFIX/system.reg\" ;;\n"
                   "  reg) ;;\n"
                   // Written aside and moved in, so the test never reads it half written.
                   "  *) { echo \"args $*\"; echo \"prefix $WINEPREFIX\"; echo \"overrides $WINEDLLOVERRIDES\"; } > " +
                   (root / "client.part").string() + " && mv " + (root / "client.part").string() + " " +
                   (root / "client").string() +
                   " ;;\n"
                   "esac\n");
    write_file(root / "bin/wineserver", "#!/bin/sh\necho \"wineserver $*\" >> " + (root / "log").string() + "\n");
    fs::permissions(root / "bin/wine", fs::perms::owner_all);
    fs::permissions(root / "bin/wineserver", fs::perms::owner_all);
  }

  TempDir dir;
  fs::path root;
};

TEST_F(WinePrefixo, AHalfMadePrefixIsMadeAgainWithTheDebuggerOff) {
  const fs::path prefix = root / "share/com.velmora.launcher/wine";
  // Killed while it was made: no mark, some of its files.
  write_file(prefix / "drive_c/resto.txt", "x");
  auto r = vl::platform::make_wine_prefix(root / "bin/wine", prefix);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(prefix / "drive_c/resto.txt"));
  EXPECT_TRUE(vl::platform::wine_prefix_ready({prefix, true}));
  const std::string log = read_file(root / "log").value_or("");
  EXPECT_NE(log.find("wineserver -k"), std::string::npos) << log;
  EXPECT_NE(log.find("wine wineboot -i"), std::string::npos) << log;
  EXPECT_NE(log.find("AeDebug /v Debugger /t REG_SZ /d  /f"), std::string::npos) << log;
  // Started without asking: with a display, asking shows a box that leaves the crashed client waiting.
  EXPECT_NE(log.find("AeDebug /v Auto /t REG_SZ /d 1 /f"), std::string::npos) << log;
  EXPECT_NE(log.find("wineserver -w"), std::string::npos) << log;

  // Ready: nothing runs again.
  fs::remove(root / "log");
  ASSERT_TRUE(vl::platform::make_wine_prefix(root / "bin/wine", prefix));
  EXPECT_FALSE(fs::exists(root / "log"));

  // A prefix of an older make (its mark says none) still asks before a crash ends: it is made again.
  write_file(prefix / ".velmora-pronto", "");
  write_file(prefix / "drive_c/resto.txt", "x");
  EXPECT_FALSE(vl::platform::wine_prefix_ready({prefix, true}));
  ASSERT_TRUE(vl::platform::make_wine_prefix(root / "bin/wine", prefix));
  EXPECT_FALSE(fs::exists(prefix / "drive_c/resto.txt"));
  EXPECT_TRUE(vl::platform::wine_prefix_ready({prefix, true}));

  // A making that fails leaves no mark, so the next start makes it again.
  write_file(root / "bin/wine", "#!/bin/sh\nexit 3\n");
  const fs::path other = root / "outro/wine";
  auto failed = vl::platform::make_wine_prefix(root / "bin/wine", other);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("código 3"), std::string::npos) << failed.error();
  EXPECT_FALSE(vl::platform::wine_prefix_ready({other, true}));
}

TEST_F(WinePrefixo, AClientWaitsAsOpeningWhileThePrefixIsMadeAndNoWineFailsTheLaunch) {
  fake_wine("while [ ! -e " + (root / "pronto").string() + " ]; do sleep 0.05; done;");
  const fs::path game = root / "game";
  write_file(game / "system/Game.exe", pe_bytes());
  std::map<std::string, std::string> env = {{"VL_GAME_DIR", game.string()},
                                            {"VL_NO_SELF_UPDATE", "1"},
                                            {"VL_WINE", (root / "bin/wine").string()},
                                            {"WINEPREFIX", ""},
                                            {"HOME", (root / "home").string()},
                                            {"XDG_DATA_HOME", (root / "share").string()},
                                            {"XDG_RUNTIME_DIR", (root / "run").string()},
                                            {"DBUS_SESSION_BUS_ADDRESS", ""},
                                            {"DISPLAY", ""},
                                            {"WAYLAND_DISPLAY", ""}};
  fs::create_directories(root / "run");
  auto l = std::make_unique<LauncherProcess>(std::vector<std::string>{}, env);
  l->send(
      "conta_salvar",
      R"({"v":{"id":null,"apelido":"Um","conta":"login1","senha":"pw","perfil":"normal","reabrir":false,"principal":false}})");
  ASSERT_NE(l->answer("conta_salvar").find("\"ok\""), std::string::npos);
  l->send("jogos_abrir", R"({"ids":["c1"],"lang":"pt-BR","auto":false})");
  ASSERT_GE(l->wait_for(R"("contaId":"c1","conta":"login1","apelido":"Um","estado":"abrindo")"), 0);
  // The supervisor goes on meanwhile: the panel answers, and the client has not started.
  l->send("jogos_painel");
  EXPECT_NE(l->answer("jogos_painel").find(R"("estado":"abrindo")"), std::string::npos);
  EXPECT_FALSE(fs::exists(root / "client"));

  write_file(root / "pronto", "");
  ASSERT_TRUE(vl::test::wait_until([&] { return fs::exists(root / "client"); }));
  const std::string client = *read_file(root / "client");
  const fs::path prefix = root / "share/com.velmora.launcher/wine";
  EXPECT_NE(client.find((game / "system/Game.exe").string() + " VLM7Q2K9XA"), std::string::npos) << client;
  EXPECT_NE(client.find("prefix " + prefix.string() + "\n"), std::string::npos) << client;
  EXPECT_NE(client.find("winedbg.exe=d"), std::string::npos) << client;
  EXPECT_GE(l->wait_for(R"("jogo-fim","payload":{"contaId":"c1")"), 0);
  l.reset();

  // No Wine at all.
  env["VL_WINE"] = (root / "nao-existe/wine").string();
  auto m = std::make_unique<LauncherProcess>(std::vector<std::string>{}, env);
  m->send("jogos_abrir", R"({"ids":["c1"],"lang":"pt-BR","auto":false})");
  long i = m->wait_for(R"("jogo-erro")");
  ASSERT_GE(i, 0);
  EXPECT_NE(m->lines[i].find(R"("code":"launch","detail":"VL_WINE aponta para )"), std::string::npos) << m->lines[i];
}

}  // namespace
