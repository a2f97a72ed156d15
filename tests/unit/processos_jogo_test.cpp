// Which processes are the game: native clients by their image, Windows clients hosted by Wine by their Windows
// command line mapped back through their prefix, read from a fixture process folder. Also the test of a
// Windows program and the choice of Wine and of its prefix.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "platform/wine.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vl::test::TempDir;
using vl::test::write_file;

// One fake process of the fixture folder.
struct Fake {
  uint32_t pid;
  std::string comm;
  std::string exe;                // empty: its image cannot be read (another user's)
  std::string cmdline;            // NULs as '|'
  std::string environ_text = "";  // NULs as '|'
  std::string cwd = "/";          // empty: its working folder cannot be read
};

std::string nuls(std::string s) {
  std::replace(s.begin(), s.end(), '|', '\0');
  return s;
}

class ProcessosJogo : public ::testing::Test {
 protected:
  void SetUp() override {
    game = fs::canonical(dir.path()) / "jogo ção";
    write_file(game / "system/Game.exe", "MZ");
    // A prefix whose C: drive is its own folder and whose D: drive is the game's folder.
    prefix = fs::canonical(dir.path()) / "prefixo";
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(prefix / "drive_c");
    fs::create_symlink("../drive_c", prefix / "dosdevices/c:");
    fs::create_symlink("/", prefix / "dosdevices/z:");
    fs::create_symlink(game.string(), prefix / "dosdevices/d:");
  }

  void add(const Fake& f) {
    fs::path d = dir / "proc" / std::to_string(f.pid);
    fs::create_directories(d);
    write_file(d / "comm", f.comm + "\n");
    if (!f.exe.empty()) fs::create_symlink(f.exe, d / "exe");
    write_file(d / "cmdline", nuls(f.cmdline));
    write_file(d / "environ", nuls(f.environ_text));
    if (!f.cwd.empty()) fs::create_symlink(f.cwd, d / "cwd");
  }

  std::vector<uint32_t> running(const fs::path& exe) {
    auto v = vl::platform::processes_running(dir / "proc", vl::platform::program_target(exe));
    std::sort(v.begin(), v.end());
    return v;
  }

  TempDir dir;
  fs::path game, prefix;
};

TEST_F(ProcessosJogo, NativeAndWineHostedClientsOfThisFileCountAndNoOthers) {
  const std::string exe = (game / "system/Game.exe").string();
  const std::string pfx = "WINEPREFIX=" + prefix.string() + "|";
  const std::string wine = "/usr/lib/wine/wine64";
  const std::string z = "Z:" + exe;
  std::string zwin = z;
  std::replace(zwin.begin(), zwin.end(), '/', '\\');
  // Counted.
  add({101, "Game.exe", exe, exe + "|"});
  add({102, "Game.exe", wine, "\"" + zwin + "\" VLM7Q2K9XA|||", pfx});
  add({103, "Game.exe", wine, "\"" + zwin + "\" tom:srv,9,a,b|", pfx});
  add({104, "Game.exe", wine, "Game.exe VLM7Q2K9XA|", pfx, (game / "system").string()});
  // The file itself under another name: a link to it, and another spelling of it (a hard link stands for a
  // folder that folds letter case).
  fs::create_symlink("Game.exe", game / "system/atalho.exe");
  fs::create_hard_link(game / "system/Game.exe", game / "system/GAME.EXE");
  add({105, "Game.exe", wine, "D:\\system\\atalho.exe|", pfx});
  add({110, "Game.exe", wine, "D:\\system\\GAME.EXE|", pfx});
  // Found as Wine finds a name: each part as written, else the entry of its folder equal to it in letter case.
  add({106, "GAME.EXE", wine, "D:\\SYSTEM\\ATALHO.EXE|", pfx});
  add({107, "Game.exe", wine, "D:\\SYSTEM\\Game.exe|", pfx});
  // Wine's arguments as the Windows program's own: the program one word, spaces and all.
  add({108, "Game.exe", wine, zwin + "|VLM7Q2K9XA|", pfx});
  // No WINEPREFIX: the prefix is ~/.wine of its HOME.
  fs::create_directories(dir / "casa/.wine/dosdevices");
  fs::create_symlink(game.string(), dir / "casa/.wine/dosdevices/d:");
  add({109, "Game.exe", wine, "D:\\system\\Game.exe|", "HOME=" + (dir / "casa").string() + "|"});
  // Not counted.
  add({201, "Game.exe", "/outro/system/Game.exe", "/outro/system/Game.exe|"});
  add({202, "Game.exe", wine, "Z:\\outro\\system\\Game.exe|", pfx});
  add({203, "Game.exe", wine, "C:\\Program Files\\Game.exe|", pfx});
  add({204, "Game.exe", "", exe + "|"});                                 // another user's
  add({205, "wine64", wine, "/usr/lib/wine/wine64|" + exe + "|", pfx});  // not started yet as the game
  add({206, "explorer.exe", wine, "C:\\windows\\system32\\explorer.exe /desktop|", pfx});
  add({207, "bash", "/usr/bin/bash", "bash|"});
  // Named like the game but not mappable to it: a drive its prefix lacks, a prefix whose D: is another
  // folder, a relative name without its working folder, a prefix that is no absolute path.
  fs::create_directories(dir / "outro-prefixo/dosdevices");
  fs::create_symlink("/outro", dir / "outro-prefixo/dosdevices/d:");
  add({208, "Game.exe", wine, "Q:\\jogo\\Game.exe|", pfx});
  add({209, "Game.exe", wine, "D:\\system\\Game.exe|", "WINEPREFIX=" + (dir / "outro-prefixo").string() + "|"});
  add({210, "Game.exe", wine, "Game.exe|", pfx, ""});
  add({211, "Game.exe", wine, "system\\Game.exe|", "WINEPREFIX=prefixo|", game.string()});
  add({212, "Game.exe", wine, "D:\\system\\Game.exe|", "WINEPREFIX=" + (dir / "sem-prefixo").string() + "|"});
  // Spelled like ours but for letter case: a path that names another file as written, a path Wine finds no
  // file for, and one where it finds another file.
  write_file(game / "system/game.exe", "MZ");
  write_file(game / "system/outro.exe", "MZ");
  add({214, "Game.exe", wine, "D:\\system\\game.exe|", pfx});
  add({215, "Game.exe", wine, "D:\\SISTEMA\\Game.exe|", pfx});
  add({216, "Game.exe", wine, "D:\\SYSTEM\\OUTRO.EXE|", pfx});
  // A program of its own whose name ends as the system marks a deleted image's: no deleted image at all.
  write_file(game / "system/Game.exe (deleted)", "MZ");
  add({217, "Game.exe (delet", exe + " (deleted)", exe + " (deleted)|"});

  EXPECT_EQ(running(exe), (std::vector<uint32_t>{101, 102, 103, 104, 105, 106, 107, 108, 109, 110}));
  const auto t = vl::platform::program_target(exe);
  EXPECT_TRUE(vl::platform::process_runs(dir / "proc", 102, t));
  EXPECT_FALSE(vl::platform::process_runs(dir / "proc", 202, t));
  EXPECT_FALSE(vl::platform::process_runs(dir / "proc", 999, t));
}

// The supervisor's repeated walk answers as a whole walk does while looking at settled processes only now and
// then: a number taken by a new process, a process that starts the program under its own number, and Wine's
// loader taking on the program's name are all seen.
TEST_F(ProcessosJogo, TheRepeatedWalkCountsAsAWholeWalkDoes) {
  const std::string exe = (game / "system/Game.exe").string();
  const std::string pfx = "WINEPREFIX=" + prefix.string() + "|";
  const std::string wine = "/usr/lib/wine/wine64";
  add({101, "Game.exe", exe, exe + "|"});
  add({102, "Game.exe", wine, "D:\\system\\Game.exe|", pfx});
  add({201, "bash", "/usr/bin/bash", "bash|"});
  add({202, "wine64", wine, "/usr/lib/wine/wine64|" + exe + "|", pfx});
  add({203, "sh", "/usr/bin/sh", "sh|"});
  add({204, "kthread", "", ""});
  vl::platform::ProgramWatch watch(dir / "proc", vl::platform::program_target(exe));
  auto walk = [&] {
    auto v = watch.running();
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, running(exe));
    return v;
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(walk(), (std::vector<uint32_t>{101, 102}));
  // Settled: the walks that follow look at far fewer processes than there are.
  size_t looked = 0;
  for (uint32_t i = 0; i < vl::platform::ProgramWatch::RECHECK_WALKS; ++i) {
    walk();
    looked += watch.looked_at();
  }
  EXPECT_LE(looked, 2 * vl::platform::ProgramWatch::RECHECK_WALKS);

  // Number 201 ends and a new process takes it: its folder is another one.
  fs::rename(dir / "proc/201", dir / "gone-201");
  add({201, "Game", exe, exe + "|"});
  EXPECT_EQ(walk(), (std::vector<uint32_t>{101, 102, 201}));
  // Wine's loader turns into the program.
  write_file(dir / "proc/202/comm", "Game.exe\n");
  write_file(dir / "proc/202/cmdline", nuls("D:\\system\\Game.exe|"));
  EXPECT_EQ(walk(), (std::vector<uint32_t>{101, 102, 201, 202}));
  // A settled process starts the program under its own number: seen within one round of looks.
  fs::remove(dir / "proc/203/exe");
  fs::create_symlink(exe, dir / "proc/203/exe");
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < vl::platform::ProgramWatch::RECHECK_WALKS; ++i) {
    v = watch.running();
    if (v.size() == 5) break;
  }
  std::sort(v.begin(), v.end());
  EXPECT_EQ(v, (std::vector<uint32_t>{101, 102, 201, 202, 203}));
}

// The readers of a process's figures read the folder they are given.
TEST_F(ProcessosJogo, ReadersReadTheProcessFolderTheyAreGiven) {
  add({301, "Game", "/opt/jogo/Game", "Game|"});
  fs::create_directories(dir / "proc/301/task/301");
  write_file(dir / "proc/301/task/301/children", "302 305 ");
  // utime 7 and stime 3 ticks, started 250 ticks after a boot at 1,000,000 s past 1970.
  write_file(dir / "proc/301/stat", "301 (a b) c) S 1 1 1 0 -1 0 0 0 0 0 7 3 0 0 20 0 1 0 250 0 0\n");
  write_file(dir / "proc/stat", "cpu  1 2 3\nbtime 1000000\n");
  add({305, "x", "/bin/x", "x|"});
  EXPECT_EQ(vl::platform::image_of(301, dir / "proc"), "/opt/jogo/Game");
  EXPECT_EQ(vl::platform::children_of(301, dir / "proc"), (std::vector<uint32_t>{302, 305}));
  auto ids = vl::platform::list_processes(dir / "proc");
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint32_t>{301, 305}));
  auto t = vl::platform::times_of(301, dir / "proc");
  ASSERT_TRUE(t.has_value());
  const uint64_t tps = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
  EXPECT_EQ(t->cpu, 10 * 10'000'000ull / tps);
  EXPECT_EQ(t->criado, 116444736000000000ull + 1000000ull * 10'000'000ull + 250 * 10'000'000ull / tps);
}

// The game's program may be a link to a file of another name: a client started through the link shows the
// link's name, one started by the file's own path shows the file's; both run the same program.
TEST_F(ProcessosJogo, AProgramReachedThroughALinkIsCountedByTheFileItNames) {
  write_file(game / "bin/cliente-real", "ELF");
  fs::remove(game / "system/Game.exe");
  fs::create_symlink(game / "bin/cliente-real", game / "system/Game.exe");
  const std::string real = (game / "bin/cliente-real").string();
  add({301, "Game.exe", real, (game / "system/Game.exe").string() + "|"});
  add({302, "cliente-real", real, real + "|"});
  add({303, "cliente-real", "/outro/cliente-real", "/outro/cliente-real|"});
  EXPECT_EQ(running(game / "system/Game.exe"), (std::vector<uint32_t>{301, 302}));
}

TEST_F(ProcessosJogo, WindowsPathsMapBackThroughThePrefixDrives) {
  const fs::path cwd = "/home/u/jogo";
  struct Case {
    std::string win;
    std::optional<std::string> unix;
  } cases[] = {
      {"Z:\\home\\u\\Game.exe", "/home/u/Game.exe"},
      {"z:/home/u/Game.exe", "/home/u/Game.exe"},
      {"\\\\?\\Z:\\a\\..\\b\\Game.exe", "/b/Game.exe"},
      {"C:\\windows\\explorer.exe", (prefix / "drive_c/windows/explorer.exe").string()},
      {"D:\\system\\Game.exe", (game / "system/Game.exe").string()},
      {"Z:\\a b\\ção\\Game.exe", "/a b/ção/Game.exe"},
      {"system\\Game.exe", "/home/u/jogo/system/Game.exe"},
      {"/opt/jogo/Game.exe", "/opt/jogo/Game.exe"},
      {"Q:\\Game.exe", std::nullopt},
      {"Z:Game.exe", std::nullopt},
      {"\\Game.exe", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vl::platform::unix_path_of_windows(c.win, prefix, cwd), c.unix) << c.win;
  EXPECT_EQ(vl::platform::first_word_of_command_line("  \"C:\\a b\\G.exe\" x"), "C:\\a b\\G.exe");
  EXPECT_EQ(vl::platform::first_word_of_command_line("G.exe\tx"), "G.exe");
}

// Wine turns a folder's name by the locale's character set: a client is started under a UTF-8 one.
TEST(WineLocale, AClientRunsUnderAUtf8CharacterSet) {
  using Change = std::optional<std::pair<std::string, std::string>>;
  const Change ctype = std::pair<std::string, std::string>("LC_CTYPE", "C.UTF-8");
  struct Case {
    const char *all, *ctype, *lang;
    Change change;
  } cases[] = {
      {"", "", "C.UTF-8", std::nullopt},
      {"", "", "pt_BR.utf8", std::nullopt},
      {"", "en_US.UTF-8", "C", std::nullopt},
      {"", "", "", ctype},
      {"", "", "C", ctype},
      {"", "", "POSIX", ctype},
      {"", "pt_BR.ISO-8859-1", "pt_BR.UTF-8", ctype},
      {"C", "", "pt_BR.UTF-8", std::pair<std::string, std::string>("LC_ALL", "C.UTF-8")},
      {"pt_BR.UTF-8", "C", "C", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vl::platform::wine_utf8_locale(c.all, c.ctype, c.lang), c.change)
        << c.all << " / " << c.ctype << " / " << c.lang;
}

TEST_F(ProcessosJogo, AWindowsProgramIsTheMzHeaderWithAPeSignature) {
  std::string pe(0x90, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3C] = 0x80;
  pe.replace(0x80, 4, std::string("PE\0\0", 4));
  std::string mz_only = pe;
  mz_only[0x81] = 'X';
  std::string far = pe;
  far[0x3D] = 0x7F;  // points past the end
  write_file(dir / "pe.exe", pe);
  write_file(dir / "mz.exe", mz_only);
  write_file(dir / "far.exe", far);
  write_file(dir / "curto.exe", "MZ");
  write_file(dir / "elf",
             "\x7f"
             "ELF\x02\x01\x01" +
                 std::string(100, '\0'));
  EXPECT_TRUE(vl::platform::is_windows_program(dir / "pe.exe"));
  EXPECT_FALSE(vl::platform::is_windows_program(dir / "mz.exe"));
  EXPECT_FALSE(vl::platform::is_windows_program(dir / "far.exe"));
  EXPECT_FALSE(vl::platform::is_windows_program(dir / "curto.exe"));
  EXPECT_FALSE(vl::platform::is_windows_program(dir / "elf"));
  EXPECT_FALSE(vl::platform::is_windows_program(dir / "nada.exe"));
}

// Restores the variables a test changes.
class Env {
 public:
  explicit Env(std::vector<std::string> names) {
    for (auto& n : names) {
      const char* v = ::getenv(n.c_str());
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~Env() {
    for (auto& [n, v] : saved_) v ? (void)::setenv(n.c_str(), v->c_str(), 1) : (void)::unsetenv(n.c_str());
  }
  void set(const char* n, const std::string& v) { ::setenv(n, v.c_str(), 1); }
  void unset(const char* n) { ::unsetenv(n); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ProcessosJogo, WineIsVlWineElseWineOnThePathAndItsAbsenceSaysWhatToInstall) {
  Env env({"PATH", "VL_WINE", "WINEPREFIX", "XDG_DATA_HOME", "HOME"});
  write_file(dir / "bin/wine", "#!/bin/sh\n");
  fs::permissions(dir / "bin/wine", fs::perms::owner_all);
  write_file(dir / "outro/meu-wine", "#!/bin/sh\n");
  fs::permissions(dir / "outro/meu-wine", fs::perms::owner_all);
  write_file(dir / "outro/parado", "");

  env.set("PATH", (dir / "vazio").string() + ":" + (dir / "bin").string());
  env.unset("VL_WINE");
  EXPECT_EQ(vl::platform::find_wine().value_or(""), dir / "bin/wine");
  env.set("VL_WINE", (dir / "outro/meu-wine").string());
  EXPECT_EQ(vl::platform::find_wine().value_or(""), dir / "outro/meu-wine");
  env.set("VL_WINE", (dir / "outro/parado").string());
  EXPECT_FALSE(vl::platform::find_wine().has_value());
  env.set("VL_WINE", "wine");
  EXPECT_EQ(vl::platform::find_wine().value_or(""), dir / "bin/wine");

  env.unset("VL_WINE");
  env.set("PATH", (dir / "vazio").string());
  auto none = vl::platform::find_wine();
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().find("pacote wine"), std::string::npos) << none.error();
  EXPECT_NE(none.error().find("VL_WINE"), std::string::npos) << none.error();

  fs::create_directories(dir / "prefixo-do-usuario");
  env.set("WINEPREFIX", (dir / "prefixo-do-usuario").string());
  auto user = vl::platform::wine_prefix();
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->folder, dir / "prefixo-do-usuario");
  EXPECT_FALSE(user->own);
  EXPECT_TRUE(vl::platform::wine_prefix_ready(*user));
  // A prefix Wine cannot run in is an error that names it.
  write_file(dir / "arquivo", "x");
  fs::create_directories(dir / "fechado");
  fs::permissions(dir / "fechado", fs::perms::owner_read | fs::perms::owner_exec);
  std::vector<std::string> bad = {"relativo", (dir / "arquivo").string(), (dir / "sumiu").string()};
  // Root writes anywhere: a folder without write permission is no obstacle then.
  if (::geteuid() != 0) bad.push_back((dir / "fechado").string());
  for (const auto& b : bad) {
    env.set("WINEPREFIX", b);
    auto r = vl::platform::wine_prefix();
    ASSERT_FALSE(r.has_value()) << b;
    EXPECT_NE(r.error().find(b), std::string::npos) << r.error();
  }
  env.unset("WINEPREFIX");
  env.set("XDG_DATA_HOME", (dir / "share").string());
  auto own = vl::platform::wine_prefix();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->folder, dir / "share/com.velmora.launcher/wine");
  EXPECT_TRUE(own->own);
  // Made in part (no mark yet): not ready.
  fs::create_directories(own->folder / "drive_c");
  EXPECT_FALSE(vl::platform::wine_prefix_ready(*own));
}

}  // namespace
