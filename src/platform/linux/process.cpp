#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace vl::platform {

namespace {

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDelta = 116444736000000000ull;

int open_pidfd(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return -1;
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

// A small /proc file read whole with one descriptor; empty when it cannot be read.
std::string read_small(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

uint64_t ticks_per_second() {
  static const uint64_t t = [] {
    long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? static_cast<uint64_t>(v) : 100u;
  }();
  return t;
}

// The boot time of /proc/stat, read once: it moves when the wall clock is set, and a creation time must read
// the same for the whole run.
uint64_t boot_time_seconds() {
  static const uint64_t t = [] {
    std::string s = read_small("/proc/stat");
    auto at = s.find("\nbtime ");
    if (at == std::string::npos) return uint64_t{0};
    return static_cast<uint64_t>(std::strtoull(s.c_str() + at + 7, nullptr, 10));
  }();
  return t;
}

}  // namespace

bool wait_for_process(uint32_t pid, std::chrono::milliseconds limit) {
  // A pidfd stays tied to this very process even if its number is reused meanwhile.
  int fd = open_pidfd(pid);
  if (fd < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  return true;
}

uint32_t current_process_id() { return static_cast<uint32_t>(::getpid()); }

std::shared_ptr<Process> Process::open(uint32_t pid) {
  int fd = open_pidfd(pid);
  if (fd < 0) return nullptr;
  return std::shared_ptr<Process>(new Process(pid, fd));
}

namespace {

// Reaps the child behind a process descriptor if it has ended. True when nothing is left to wait for: it
// was reaped, or it is not this process's child.
bool reap(int fd, siginfo_t& si) {
  si = {};
  int r;
  do r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &si, WEXITED | WNOHANG);
  while (r < 0 && errno == EINTR);
  return r < 0 || si.si_pid != 0;
}

// Children whose handle was let go while they still ran. Unlike a closed handle elsewhere, an ended child
// stays in the process table until its parent waits for it, so they are kept here and reaped whenever a
// handle is looked at or let go.
std::mutex orphans_lock;
std::vector<int> orphans;

void reap_orphans() {
  std::lock_guard g(orphans_lock);
  std::erase_if(orphans, [](int fd) {
    siginfo_t si;
    if (!reap(fd, si)) return false;
    ::close(fd);
    return true;
  });
}

}  // namespace

Process::~Process() {
  if (fd_ < 0) return;
  siginfo_t si;
  if (code_ || reap(fd_, si)) {
    ::close(fd_);
  } else {
    std::lock_guard g(orphans_lock);
    orphans.push_back(fd_);
  }
  reap_orphans();
}

bool Process::ended_now() {
  if (code_) return true;
  pollfd p{fd_, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

std::optional<uint32_t> Process::exit_code() {
  if (code_) return code_;
  reap_orphans();
  if (!ended_now()) return std::nullopt;
  siginfo_t si{};
  int r;
  do r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd_), &si, WEXITED | WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    // Not our child (a client taken over from an earlier launcher): its code cannot be read.
    code_ = 0;
  } else if (si.si_pid == 0) {
    return std::nullopt;
  } else if (si.si_code == CLD_EXITED) {
    code_ = static_cast<uint32_t>(si.si_status);
  } else {
    code_ = SIGNAL_EXIT_BASE + static_cast<uint32_t>(si.si_status);
  }
  return code_;
}

std::optional<ProcessTimes> Process::times() {
  if (code_) return std::nullopt;
  auto t = times_of(pid_);
  // Read by number: once the process has ended its number may already name another one.
  if (!t || ended_now()) return std::nullopt;
  return t;
}

std::optional<std::string> Process::image() {
  if (code_) return std::nullopt;
  auto i = image_of(pid_);
  if (!i || ended_now()) return std::nullopt;
  return i;
}

uint64_t Process::working_set() {
  if (code_) return 0;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/status", pid_);
  std::string s = read_small(path);
  auto at = s.find("\nVmRSS:");
  if (at == std::string::npos) return 0;
  return static_cast<uint64_t>(std::strtoull(s.c_str() + at + 7, nullptr, 10)) * 1024u;
}

std::vector<uint32_t> list_processes() {
  std::vector<uint32_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (*n < '1' || *n > '9') continue;
    char* end = nullptr;
    unsigned long v = std::strtoul(n, &end, 10);
    if (*end == '\0' && v <= UINT32_MAX) out.push_back(static_cast<uint32_t>(v));
  }
  ::closedir(d);
  return out;
}

std::optional<std::string> image_of(uint32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/exe", pid);
  char buf[4096];
  ssize_t n = ::readlink(path, buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<ProcessTimes> times_of(uint32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  std::string s = read_small(path);
  // The command name in parentheses may hold anything, ')' included: fields start after the last one.
  auto close = s.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const char* p = s.c_str() + close + 1;
  // Fields from the third (state): utime is the 14th, stime the 15th, starttime the 22nd.
  unsigned long long utime = 0, stime = 0, start = 0;
  int field = 2;
  while (*p && field < 22) {
    while (*p == ' ') ++p;
    ++field;
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, 10);
    if (field == 14) utime = v;
    if (field == 15) stime = v;
    if (field == 22) start = v;
    while (*p && *p != ' ') ++p;
  }
  if (field < 22) return std::nullopt;
  const uint64_t tps = ticks_per_second();
  ProcessTimes t;
  t.criado = kEpochDelta + boot_time_seconds() * 10'000'000ull + start / tps * 10'000'000ull +
             (start % tps) * 10'000'000ull / tps;
  t.cpu = (utime + stime) / tps * 10'000'000ull + ((utime + stime) % tps) * 10'000'000ull / tps;
  return t;
}

uint64_t total_memory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

uint32_t processor_count() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

}  // namespace vl::platform
