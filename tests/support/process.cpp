/*
 * Runs child processes for tests and collects or waits for them. run_process copies the current
 * environment and points the home, XDG and session-bus variables into one private temporary world
 * unless the test changed them since start. It then applies the caller's overrides, spawns the
 * program on three pipes, feeds standard input and drains both outputs with poll until they close
 * or the limit passes, and reaps the child. start_process launches a child with a chosen folder
 * and /dev/null streams and leaves it running; reap_within later waits for it through a process
 * descriptor. start_values is captured when this file's statics are initialised, and the world is
 * made on the first run_process call and removed at program exit.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

extern char** environ;

namespace vl::test {
namespace {

// The variables that lead a program to the user's own files and session.
constexpr const char* kWorldVars[] = {"HOME",           "XDG_RUNTIME_DIR", "XDG_DATA_HOME",           "XDG_CONFIG_HOME",
                                      "XDG_CACHE_HOME", "XDG_STATE_HOME",  "DBUS_SESSION_BUS_ADDRESS"};

// Their values when the test program started, before any test changed them.
struct StartValues {
  // nullopt records a variable that was unset, so an unset variable and one set to an empty text
  // compare as different.
  std::map<std::string, std::optional<std::string>> values;
  StartValues() {
    for (const char* v : kWorldVars)
      if (const char* x = std::getenv(v))
        values[v] = x;
      else
        values[v] = std::nullopt;
  }
};
const StartValues start_values;

// One private world per test program, shared by every child so that what one run writes (a key, a
// lock) the next one finds, and removed when the program ends.
class World {
 public:
  World() {
    // mkdtemp fills in the XXXXXX inside the string's own buffer; when it fails root_ stays empty
    // and vars() gives nothing, so children keep the inherited values.
    std::string t = (std::filesystem::temp_directory_path() / "vl-world-XXXXXX").string();
    if (!::mkdtemp(t.data())) return;
    root_ = t;
    for (const char* sub : {"home", "run", "data", "config", "cache", "state"})
      std::filesystem::create_directories(root_ / sub);
    // The XDG base directory rules want the runtime folder reachable by its owner only.
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
  }
  ~World() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing while statics are destroyed at
    // exit.
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  std::map<std::string, std::string> vars() const {
    if (root_.empty()) return {};
    // The bus address names a socket that is never created, so a child's bus connection fails
    // instead of reaching another session.
    return {{"HOME", (root_ / "home").string()},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"XDG_STATE_HOME", (root_ / "state").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "run" / "no-bus").string()}};
  }

 private:
  std::filesystem::path root_;
};

std::optional<std::string> current(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& input, std::chrono::milliseconds limit) {
  ProcessResult r;
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // Entries without '=' are skipped; a repeated name keeps its last value.
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // A child never meets the developer's home, session or running launcher: a variable the test has not
  // changed itself points into the program's private world.
  static const World world;
  for (const auto& [k, v] : world.vars())
    if (current(k.c_str()) == start_values.values.at(k)) vars[k] = v;
  // The caller's map is applied last, so it overrides both the inherited and the world values.
  for (const auto& [k, v] : env) {
    if (v.empty())
      vars.erase(k);
    else
      vars[k] = v;
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // posix_spawnp takes non-const char*, so the arguments are copied; these strings must outlive
  // the spawn.
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 copies on 0, 1 and 2 do not
  // carry the flag.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    r.err = std::string("spawn failed: ") + std::strerror(rc);
    return r;
  }
  // With SIGPIPE ignored, writing to a child that stopped reading fails with EPIPE instead of
  // ending the test program. This setting lasts for the whole process.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  // Empty input closes standard input at once, so the child reads end of file immediately.
  if (input.empty()) ::close(in[1]);
  int in_fd = input.empty() ? -1 : in[1];
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd p[3];
    int n = 0;
    if (out_open) p[n++] = {out[0], POLLIN, 0};
    if (err_open) p[n++] = {err[0], POLLIN, 0};
    if (in_fd >= 0) p[n++] = {in_fd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // When the limit runs out the child is killed and the loop ends; waitpid then reports a
    // signal, and exit_code becomes -1.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    // A failed poll, such as one interrupted by a signal, is retried with a freshly computed time
    // left.
    if (::poll(p, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!p[i].revents) continue;
      if (p[i].fd == in_fd) {
        ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Partial writes advance `written`. A write error or a complete write closes the pipe, so
        // the child sees end of file.
        if (w < 0 || written == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = ::read(p[i].fd, buf, sizeof buf);
      // End of file or a read error ends that stream. The loop stops only when both outputs have
      // ended, even if input is still pending.
      if (got <= 0) {
        if (p[i].fd == out[0])
          out_open = false;
        else
          err_open = false;
        continue;
      }
      (p[i].fd == out[0] ? r.out : r.err).append(buf, static_cast<size_t>(got));
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Splits on LF and drops one trailing CR from each line. For example, "a\r\n\nb\n" gives {"a", "",
// "b"}; a final LF adds no empty line, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = nl + 1;
  }
  return out;
}

std::string tool_path(std::string_view name) { return std::string(VL_TOOLS_DIR) + "/" + std::string(name); }

void copy_program(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::string objcopy = "/usr/bin/objcopy";  // binutils, which the compiler comes with
  // objcopy is used only if it exists at this path and exits 0; otherwise the plain copy below
  // runs.
  if (std::filesystem::exists(objcopy) &&
      run_process({objcopy, "--strip-debug", from.string(), to.string()}).exit_code == 0)
    return;
  // The target is removed first because copy_file without options fails when it exists; this also
  // drops anything objcopy left behind.
  std::filesystem::remove(to);
  std::filesystem::copy_file(from, to);
}

pid_t start_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                    const std::map<std::string, std::string>& env, bool inherit) {
  std::vector<std::string> vars;
  if (inherit)
    for (char** e = environ; *e; ++e) {
      const std::string_view kv(*e);
      // Inherited variables that `env` names are left out, so the caller's values replace them
      // rather than appearing twice.
      if (!env.contains(std::string(kv.substr(0, kv.find('='))))) vars.emplace_back(kv);
    }
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return -1;
  int rc = posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  // stdin is opened read-only and stdout and stderr write-only on /dev/null. The first action that
  // fails stops the setup, and nothing is spawned.
  for (int fd = 0; fd < 3 && rc == 0; ++fd)
    rc = posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = -1;
  if (rc == 0 && posix_spawnp(&pid, argp[0], &fa, nullptr, argp.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

bool reap_within(pid_t pid, std::chrono::milliseconds limit, int* status) {
  int st = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A process descriptor becomes readable when the child ends; kernels without one get a look every 5 ms.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  for (;;) {
    // waitpid runs before any wait, so a child that already ended is reaped at once. EINTR
    // retries; any other error, such as a pid that is not this process's child, ends with false.
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      ended = r == pid;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      // Sleeping no longer than the time left keeps the wait from passing the deadline.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
  if (fd >= 0) ::close(fd);
  // status is written only when the child was reaped.
  if (ended && status) *status = st;
  return ended;
}

}  // namespace vl::test
