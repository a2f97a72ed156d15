#include "platform/wine.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/user_folders.hpp"

extern char** environ;

namespace vl::platform {

namespace fs = std::filesystem;

namespace {

// Written last into a prefix of the launcher's own: without it the prefix is half-made. Its text is the
// prefix's make: a prefix of an older one (its crash debugger box still on) is made again.
constexpr const char* kReadyMark = ".velmora-pronto";
constexpr std::string_view kMake = "2\n";
constexpr auto kStepLimit = std::chrono::minutes(3);

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool runnable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<fs::path> on_path(std::string_view name) {
  auto path = env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path c = fs::path(std::string(dir)) / std::string(name);
      if (runnable(c)) return c;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Runs a program with changes to this process's environment (variables set, variables removed) and waits for
// it, at most `limit`; a program still running then is killed. Answers its exit status text for messages,
// empty on success.
std::string run(const std::vector<std::string>& argv_text, const std::vector<std::pair<std::string, std::string>>& vars,
                const std::vector<std::string>& removed, std::chrono::milliseconds limit) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (const auto& k : removed) std::erase_if(env_text, [&](const std::string& kv) { return kv.starts_with(k + "="); });
  for (const auto& [k, v] : vars) {
    std::erase_if(env_text, [&](const std::string& kv) { return kv.starts_with(k + "="); });
    env_text.push_back(k + "=" + v);
  }
  std::vector<char*> argv, envp;
  std::vector<std::string> a = argv_text;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::string(argv_text[0]) + ": " + std::strerror(rc);

  int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = true;
  if (pfd >= 0) {
    pollfd p{pfd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(limit.count()));
    while (r < 0 && errno == EINTR);
    ended = r > 0;
    ::close(pfd);
  }
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) return argv_text[0] + " não terminou a tempo";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return argv_text[0] + " terminou com o código " + std::to_string(WEXITSTATUS(status));
  return argv_text[0] + " terminou pelo sinal " + std::to_string(WTERMSIG(status));
}

}  // namespace

fs::path wineserver_of(const fs::path& wine) {
  fs::path beside = wine.parent_path() / "wineserver";
  if (runnable(beside)) return beside;
  if (auto p = on_path("wineserver")) return *p;
  return beside;
}

bool is_windows_program(const fs::path& exe) {
  int fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::array<unsigned char, 64> h{};
  bool pe = false;
  if (::pread(fd, h.data(), h.size(), 0) == static_cast<ssize_t>(h.size()) && h[0] == 'M' && h[1] == 'Z') {
    uint32_t at = static_cast<uint32_t>(h[0x3C]) | static_cast<uint32_t>(h[0x3D]) << 8 |
                  static_cast<uint32_t>(h[0x3E]) << 16 | static_cast<uint32_t>(h[0x3F]) << 24;
    std::array<unsigned char, 4> sig{};
    pe = ::pread(fd, sig.data(), sig.size(), static_cast<off_t>(at)) == 4 && sig[0] == 'P' && sig[1] == 'E' &&
         sig[2] == 0 && sig[3] == 0;
  }
  ::close(fd);
  return pe;
}

std::expected<fs::path, std::string> find_wine() {
  if (auto named = env("VL_WINE")) {
    if (named->find('/') != std::string::npos) {
      if (runnable(*named)) return fs::path(*named);
      return std::unexpected("VL_WINE aponta para " + *named + ", que não é um programa executável");
    }
    if (auto p = on_path(*named)) return *p;
    return std::unexpected("VL_WINE pede " + *named + ", que não está no PATH");
  }
  if (auto p = on_path("wine")) return *p;
  return std::unexpected(
      "o jogo é um programa do Windows e precisa do Wine, que não foi encontrado: instale o pacote wine "
      "(apt install wine) ou indique o programa em VL_WINE");
}

std::expected<WinePrefix, std::string> wine_prefix() {
  if (auto p = env("WINEPREFIX")) {
    if ((*p)[0] != '/') return std::unexpected("WINEPREFIX precisa ser um caminho absoluto: " + *p);
    // The user's own prefix is used as it stands: one Wine cannot run in is told here, by its name, rather
    // than as a client that ended at once.
    struct stat st {};
    if (::stat(p->c_str(), &st) != 0)
      return std::unexpected("WINEPREFIX aponta para " + *p + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected("WINEPREFIX aponta para " + *p + ", que não é uma pasta");
    if (::access(p->c_str(), W_OK | X_OK) != 0)
      return std::unexpected("WINEPREFIX aponta para " + *p + ", onde não posso escrever: " + std::strerror(errno));
    return WinePrefix{fs::path(*p), false};
  }
  auto home = user_folder(UserFolder::data);
  if (!home) return std::unexpected("sem pasta de dados do usuário (XDG_DATA_HOME ou HOME) para o prefixo do Wine");
  return WinePrefix{*home / "com.velmora.launcher" / "wine", true};
}

bool wine_prefix_ready(const WinePrefix& p) {
  if (!p.own) return true;
  int fd = ::open((p.folder / kReadyMark).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  char buf[16];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n >= 0 && std::string_view(buf, static_cast<size_t>(n)) == kMake;
}

std::expected<void, std::string> make_wine_prefix(const fs::path& wine, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return std::unexpected(folder.parent_path().string() + ": " + ec.message());
  // One maker at a time, also across launchers: the second waits and then finds the prefix ready.
  const fs::path lock = folder.parent_path() / (folder.filename().string() + ".lock");
  int lfd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lfd < 0) return std::unexpected(lock.string() + ": " + std::strerror(errno));
  while (::flock(lfd, LOCK_EX) < 0 && errno == EINTR) {
  }
  auto done = [&](std::expected<void, std::string> r) {
    ::close(lfd);
    return r;
  };
  if (wine_prefix_ready(WinePrefix{folder, true})) return done({});

  const fs::path server = wineserver_of(wine);
  const std::vector<std::pair<std::string, std::string>> vars = {
      {"WINEPREFIX", folder.string()},
      {"WINEDEBUG", "-all"},
      // No desktop entries, no offer to fetch .NET or HTML support while the prefix is made.
      {"WINEDLLOVERRIDES", "winemenubuilder.exe=d;mscoree=d;mshtml=d"}};
  // Made without a display: Wine then shows no window of its own while it sets the prefix up. Its session
  // ends with the making (below), so later clients in the prefix open their windows on the display as usual.
  const std::vector<std::string> no_display = {"DISPLAY", "WAYLAND_DISPLAY"};
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kStepLimit);
  if (fs::exists(fs::symlink_status(folder, ec))) {
    // Half-made: a start killed while it made the prefix. Its server may still hold it.
    (void)run({server.string(), "-k"}, vars, no_display, limit);
    fs::remove_all(folder, ec);
    if (ec) return done(std::unexpected(folder.string() + ": " + ec.message()));
  }
  if (auto e = run({wine.string(), "wineboot", "-i"}, vars, no_display, limit); !e.empty())
    return done(std::unexpected("o prefixo do Wine não foi criado: " + e));
  // A crash must end the client with its code, not leave it waiting in a debugger: no debugger to start, and
  // started without asking ("Auto" 0 shows an "Exception raised" box, where a display is, that waits for
  // an answer nobody gives).
  const std::string aedebug = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";
  if (auto e = run({wine.string(), "reg", "add", aedebug, "/v", "Debugger", "/t", "REG_SZ", "/d", "", "/f"}, vars,
                   no_display, limit);
      !e.empty())
    return done(std::unexpected("o prefixo do Wine não foi configurado: " + e));
  if (auto e = run({wine.string(), "reg", "add", aedebug, "/v", "Auto", "/t", "REG_SZ", "/d", "1", "/f"}, vars,
                   no_display, limit);
      !e.empty())
    return done(std::unexpected("o prefixo do Wine não foi configurado: " + e));
  // The registry reaches the disk when the prefix's server ends.
  (void)run({server.string(), "-w"}, vars, no_display, limit);
  if (!fs::is_regular_file(folder / "system.reg", ec))
    return done(std::unexpected("o prefixo do Wine ficou incompleto: " + folder.string()));
  int m = ::open((folder / kReadyMark).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (m < 0) return done(std::unexpected((folder / kReadyMark).string() + ": " + std::strerror(errno)));
  const bool written = ::write(m, kMake.data(), kMake.size()) == static_cast<ssize_t>(kMake.size());
  ::fsync(m);
  ::close(m);
  if (!written) return done(std::unexpected((folder / kReadyMark).string() + ": " + std::strerror(errno)));
  return done({});
}

std::string wine_dll_overrides(std::string_view inherited) {
  std::string out(inherited);
  if (!out.empty()) out += ';';
  out += "winedbg.exe=d;winemenubuilder.exe=d";
  return out;
}

std::optional<std::pair<std::string, std::string>> wine_utf8_locale(std::string_view lc_all, std::string_view lc_ctype,
                                                                    std::string_view lang) {
  // The character set is LC_CTYPE's, which LC_ALL overrides and LANG stands in for; an empty one is unset.
  const bool all = !lc_all.empty();
  std::string name(all ? lc_all : !lc_ctype.empty() ? lc_ctype : lang);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.find(".utf-8") != std::string::npos || name.find(".utf8") != std::string::npos) return std::nullopt;
  // LC_ALL would hide LC_CTYPE: it is replaced whole, else only the character set changes.
  return std::pair<std::string, std::string>(all ? "LC_ALL" : "LC_CTYPE", "C.UTF-8");
}

std::string_view first_word_of_command_line(std::string_view c) {
  while (!c.empty() && (c.front() == ' ' || c.front() == '\t')) c.remove_prefix(1);
  if (!c.empty() && c.front() == '"') {
    c.remove_prefix(1);
    return c.substr(0, c.find('"'));
  }
  return c.substr(0, c.find_first_of(" \t"));
}

std::optional<std::string> unix_path_of_windows(std::string_view w, const fs::path& prefix, const fs::path& cwd) {
  if (w.starts_with("\\\\?\\") || w.starts_with("\\??\\")) w.remove_prefix(4);
  if (w.empty()) return std::nullopt;
  std::string rest;
  fs::path base;
  const auto letter = static_cast<unsigned char>(w[0]);
  if (w.size() >= 2 && w[1] == ':' && std::isalpha(letter)) {
    if (w.size() > 2 && w[2] != '\\' && w[2] != '/') return std::nullopt;  // drive-relative: no way to tell
    const fs::path dev = prefix / "dosdevices";
    std::string drive = {static_cast<char>(std::tolower(letter)), ':'};
    std::error_code ec;
    fs::path target = fs::read_symlink(dev / drive, ec);
    if (ec) return std::nullopt;
    base = target.is_absolute() ? target : dev / target;
    rest = std::string(w.substr(std::min<size_t>(w.size(), 3)));
  } else if (w[0] == '/') {
    return fs::path(std::string(w)).lexically_normal().string();
  } else if (w[0] == '\\') {
    return std::nullopt;
  } else {
    base = cwd;
    rest = std::string(w);
  }
  for (char& ch : rest)
    if (ch == '\\') ch = '/';
  fs::path out = (base / rest).lexically_normal();
  std::string s = out.string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace vl::platform
