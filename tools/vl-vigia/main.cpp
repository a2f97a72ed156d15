// The game client's waiter: stays its parent so that its whole exit code is kept where a launcher finds it,
// also a launcher started after the one that started the client (the code of a process that is not one's
// child cannot be read on Linux). Runs PROGRAM with this process's folder, environment and signals, waits
// for it, and writes the client's code as decimal text to CODE_FILE.
//
//   vl-vigia [--cliente NAME] CODE_FILE PROGRAM [ARGS...]
//
// Without --cliente, PROGRAM is the client. With it, PROGRAM is the starter of a Windows client (run by Wine),
// which writes the client's whole code to CODE_FILE itself, and NAME is the client's program (a path or a
// file name): the client is the first process seen among this process's children showing it as its name (of
// several seen at once, the one started first), and only that process's end is taken as the client's.
//
// A death by a signal is never a normal end: when the client died by one, the code is 0xC0000000 plus the
// signal number, whatever the starter wrote. When the starter ends while its client still runs, the client is
// waited for all the same. Whether PROGRAM could be started is told on descriptor 3, when the starter of this
// waiter passes one: four bytes, the system's error number or 0.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr uint32_t kSignalBase = 0xC0000000u;

std::string short_name(std::string s) {
  if (auto slash = s.rfind('/'); slash != std::string::npos) s.erase(0, slash + 1);
  if (auto slash = s.rfind('\\'); slash != std::string::npos) s.erase(0, slash + 1);
  s.resize(std::min<size_t>(s.size(), 15));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The name a process shows (also once it ended and waits to be reaped), as short_name gives it.
std::string name_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[64];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return {};
  std::string s(buf, static_cast<size_t>(n));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\0')) s.pop_back();
  return short_name(s);
}

std::vector<pid_t> own_children() {
  const std::string self = std::to_string(::getpid());
  const std::string path = "/proc/" + self + "/task/" + self + "/children";
  std::vector<pid_t> out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  ::close(fd);
  const char* p = s.c_str();
  while (*p) {
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    if (end == p) break;
    out.push_back(static_cast<pid_t>(v));
    p = end;
  }
  return out;
}

uint32_t code_of(int status) {
  return WIFSIGNALED(status) ? kSignalBase + static_cast<uint32_t>(WTERMSIG(status))
                             : static_cast<uint32_t>(WEXITSTATUS(status));
}

// The code the starter wrote: a regular file of a few decimal digits, read without following a link or
// waiting on a pipe; anything else is no code.
std::optional<uint32_t> read_code(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat sb {};
  char buf[16];
  ssize_t n = -1;
  if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size > 0 && sb.st_size <= 10)
    n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0 || n > 10) return std::nullopt;
  uint64_t v = 0;
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] < '0' || buf[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(buf[i] - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Writes the code through a fresh private file in the same folder renamed over CODE_FILE: whatever was
// planted at that name (a link, a file, a pipe) is replaced, never written through or waited on.
bool write_code(const std::string& file, uint32_t code) {
  std::string tmp = file + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const std::string text = std::to_string(code);
  // No flush to the disk: the client's end is told at once, and a code lost with the machine is lost with
  // the client anyway.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (ok && ::rename(tmp.c_str(), file.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

// When a process started, in clock ticks since boot; nothing once it is gone.
std::optional<uint64_t> start_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  // The name in parentheses may hold anything; the fields after its last ')' are numbers: the start time is
  // the twentieth of them (the state is the first).
  const char* p = std::strrchr(buf, ')');
  if (!p) return std::nullopt;
  ++p;
  for (int field = 1; field < 20; ++field) {
    p = std::strchr(p + 1, ' ');
    if (!p) return std::nullopt;
  }
  char* end = nullptr;
  const unsigned long long v = std::strtoull(p + 1, &end, 10);
  if (end == p + 1) return std::nullopt;
  return v;
}

// The client among this process's children (also one that ended and is not reaped yet): of those that show
// its name, the one started first, since whatever the client starts under the same name starts after it.
// -1 when none shows it.
pid_t find_client(const std::string& name, pid_t starter) {
  pid_t found = -1;
  uint64_t found_start = 0;
  for (pid_t c : own_children()) {
    if (c == starter || name_of(c) != name) continue;
    auto start = start_of(c);
    if (!start) continue;
    if (found < 0 || *start < found_start || (*start == found_start && c < found)) found = c, found_start = *start;
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  std::string client_name;
  if (argc > 2 && std::string(argv[1]) == "--cliente") {
    client_name = short_name(argv[2]);
    at = 3;
  }
  if (argc - at < 2) {
    std::fprintf(stderr, "usage: vl-vigia [--cliente NAME] CODE_FILE PROGRAM [ARGS...]\n");
    return 64;
  }
  const std::string file = argv[at];
  char** program = argv + at + 1;
  const bool starter = !client_name.empty();

  // Wine starts a Windows program in a process it lets go of at once: as a subreaper this process becomes the
  // client's parent all the same, and the launcher finds it among this process's children.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Whatever lies at the code's name now is no code of this run.
  ::unlink(file.c_str());
  const bool told = ::fcntl(3, F_GETFD) >= 0;
  if (told) ::fcntl(3, F_SETFD, FD_CLOEXEC);
  // SIGCHLD is waited for with a limit while the client is still to be found (it becomes this process's child
  // without a signal); PROGRAM gets this process's signal mask as it was.
  sigset_t chld, old_mask;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &chld, &old_mask);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &old_mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  int rc = posix_spawn(&child, program[0], nullptr, &attr, program, environ);
  posix_spawnattr_destroy(&attr);
  if (told) {
    int32_t e = rc;
    (void)!::write(3, &e, sizeof e);
    ::close(3);
  }
  if (rc != 0) return 127;

  // The client's process is fixed once, when it is first seen, and only its end is the client's: the
  // starter's other children (Wine's own services, a helper the client starts under the same name) also end
  // up here and are reaped without a word.
  std::optional<int> child_status, client_status;
  pid_t client = -1;
  auto look = [&] {
    if (starter && client < 0) client = find_client(client_name, child);
  };
  // Reaps every child that ended; false when none is left.
  auto reap_ended = [&] {
    for (;;) {
      siginfo_t si{};
      int r = ::waitid(P_ALL, 0, &si, WEXITED | WNOWAIT | WNOHANG);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (si.si_pid == 0) return true;
      // One that became a child and ended between two looks is seen before it is gone.
      look();
      int st = 0;
      while (::waitpid(si.si_pid, &st, 0) < 0 && errno == EINTR) {
      }
      if (si.si_pid == child)
        child_status = st;
      else if (si.si_pid == client)
        client_status = st;
    }
  };
  // While the client is still to be found, it is looked for now and then, less often as time goes by.
  long pause_ms = 20;
  for (;;) {
    look();
    const bool left = reap_ended();
    look();
    // Done when the starter ended and, when its client was seen, the client did too: a starter ends while its
    // client still runs when it was killed, or when the client is still on its way out.
    if (child_status && (client < 0 || client_status)) break;
    if (!left) break;
    if (starter && client < 0) {
      const timespec limit{pause_ms / 1000, (pause_ms % 1000) * 1000000};
      (void)::sigtimedwait(&chld, nullptr, &limit);
      pause_ms = std::min(pause_ms * 2, 500L);
    } else {
      (void)::sigwaitinfo(&chld, nullptr);
    }
  }
  if (!child_status) return 1;

  uint32_t code = code_of(*child_status);
  if (starter) {
    const bool client_killed = client_status && WIFSIGNALED(*client_status);
    const uint32_t fallback = client_status ? code_of(*client_status) : code;
    if (client_killed)
      code = code_of(*client_status);
    else if (WIFEXITED(*child_status))
      code = read_code(file).value_or(fallback);  // the starter's whole code; else what Linux kept of it
    else
      code = fallback;
  }
  return write_code(file, code) ? 0 : 1;
}
