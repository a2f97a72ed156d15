#include "platform/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vl::platform {

namespace {

std::vector<char*> argv_of(std::vector<std::string>& text) {
  std::vector<char*> argv;
  argv.reserve(text.size() + 1);
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// The file actions and attributes of one spawn, released however it ends. `rc` holds the first failure
// while setting them up; each step is taken only while it is still 0.
struct SpawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  bool have_fa = false;
  bool have_attr = false;
  int rc = 0;

  SpawnSetup() {
    rc = posix_spawn_file_actions_init(&fa);
    have_fa = rc == 0;
    if (rc == 0) rc = posix_spawnattr_init(&attr);
    have_attr = have_fa && rc == 0;
  }
  ~SpawnSetup() {
    if (have_attr) posix_spawnattr_destroy(&attr);
    if (have_fa) posix_spawn_file_actions_destroy(&fa);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  std::expected<pid_t, int> spawn(const char* path, char* const* argv, char* const* envp) {
    pid_t pid = 0;
    if (rc == 0) rc = posix_spawn(&pid, path, &fa, &attr, argv, envp);
    if (rc != 0) return std::unexpected(rc);
    return pid;
  }
};

}  // namespace

std::expected<void, int> spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                        const std::filesystem::path& working_folder) {
  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(exe.native());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  auto argv = argv_of(argv_text);

  SpawnSetup s;
  if (s.rc == 0) s.rc = posix_spawn_file_actions_addchdir_np(&s.fa, working_folder.c_str());
  // Its own session, so the new program outlives this one's terminal and process group.
  if (s.rc == 0) s.rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID);
  auto pid = s.spawn(exe.c_str(), argv.data(), environ);
  if (!pid) return std::unexpected(pid.error());
  return {};
}

namespace {

std::expected<uint32_t, int> spawn_client(const SpawnRequest& r, std::vector<std::string> argv_text, int told) {
  auto argv = argv_of(argv_text);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (const auto& [name, value] : r.env) {
    const std::string prefix = name + "=";
    std::erase_if(env_text, [&](const std::string& kv) { return kv.starts_with(prefix); });
    if (value) env_text.push_back(prefix + *value);
  }
  auto envp = argv_of(env_text);

  SpawnSetup s;
  int& rc = s.rc;
  // The client gets nothing of the launcher's: no standard streams (a test's pipes or a terminal), no other
  // descriptor (sockets, locks, the window system's connection), no ignored or blocked signal.
  for (int fd = 0; fd < 3 && rc == 0; ++fd)
    rc = posix_spawn_file_actions_addopen(&s.fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  if (rc == 0 && told >= 0) rc = posix_spawn_file_actions_adddup2(&s.fa, told, 3);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.fa, told >= 0 ? 4 : 3);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&s.fa, r.working_folder.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &all);
  // Its own session: the client outlives the launcher and is not ended with the launcher's process group.
  if (rc == 0)
    rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto pid = s.spawn(argv_text[0].c_str(), argv.data(), envp.data());
  if (!pid) return std::unexpected(pid.error());
  return static_cast<uint32_t>(*pid);
}

}  // namespace

std::expected<uint32_t, int> spawn_watched(const SpawnRequest& r) {
  std::vector<std::string> argv_text;
  argv_text.push_back(r.exe.native());
  argv_text.insert(argv_text.end(), r.args.begin(), r.args.end());
  return spawn_client(r, std::move(argv_text), -1);
}

std::expected<uint32_t, int> spawn_waited(const SpawnRequest& r, const std::filesystem::path& waiter,
                                          const std::filesystem::path& code_file, const std::string& client) {
  std::vector<std::string> argv_text = {waiter.native()};
  if (!client.empty()) argv_text.insert(argv_text.end(), {"--cliente", client});
  argv_text.insert(argv_text.end(), {code_file.native(), r.exe.native()});
  argv_text.insert(argv_text.end(), r.args.begin(), r.args.end());
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(errno);
  auto pid = spawn_client(r, std::move(argv_text), p[1]);
  ::close(p[1]);
  if (!pid) {
    ::close(p[0]);
    return pid;
  }
  // The waiter tells at once whether the program started; a waiter that died first tells nothing.
  int32_t e = EIO;
  size_t got = 0;
  pollfd pf{p[0], POLLIN, 0};
  while (got < sizeof e) {
    int pr = ::poll(&pf, 1, 30000);
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) break;
    ssize_t n = ::read(p[0], reinterpret_cast<char*>(&e) + got, sizeof e - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(p[0]);
  if (got < sizeof e) e = EIO;
  if (e != 0) {
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    while (::waitpid(static_cast<pid_t>(*pid), nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(static_cast<int>(e));
  }
  return pid;
}

std::expected<void, int> make_runnable(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  int rc = ::fstat(fd, &st);
  if (rc == 0 && S_ISREG(st.st_mode)) {
    // Execute wherever read is allowed, nothing more.
    mode_t want = st.st_mode | ((st.st_mode & 0444) >> 2);
    if (want != st.st_mode) rc = ::fchmod(fd, want & 07777);
  }
  int err = rc == 0 ? 0 : errno;
  ::close(fd);
  if (err) return std::unexpected(err);
  return {};
}

}  // namespace vl::platform
