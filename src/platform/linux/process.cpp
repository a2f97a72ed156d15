#include "platform/process.hpp"

#include "platform/wine.hpp"
#include "util/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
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

// What an open descriptor reads, up to `limit` bytes and a little past; closes it. Empty when it is not open.
std::string read_and_close(int fd, size_t limit) {
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) break;
  }
  ::close(fd);
  return out;
}

// A small /proc file read whole with one descriptor; empty when it cannot be read.
std::string read_small(const char* path) { return read_and_close(::open(path, O_RDONLY | O_CLOEXEC), SIZE_MAX); }

// A file of one process's folder under `proc`.
std::string proc_file(const std::filesystem::path& proc, uint32_t pid, const char* name) {
  return (proc / std::to_string(pid) / name).string();
}

uint64_t ticks_per_second() {
  static const uint64_t t = [] {
    long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? static_cast<uint64_t>(v) : 100u;
  }();
  return t;
}

uint64_t read_boot_time(const std::filesystem::path& proc) {
  std::string s = read_small((proc / "stat").c_str());
  auto at = s.find("\nbtime ");
  if (at == std::string::npos) return 0;
  return static_cast<uint64_t>(std::strtoull(s.c_str() + at + 7, nullptr, 10));
}

// The boot time of the system's stat file, read once: it moves when the wall clock is set, and a creation
// time must read the same for the whole run. Another process folder's is read each time.
uint64_t boot_time_seconds(const std::filesystem::path& proc) {
  static const uint64_t system = read_boot_time(PROC_ROOT);
  return proc == PROC_ROOT ? system : read_boot_time(proc);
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

void let_go(int fd, bool ended) {
  if (fd < 0) return;
  siginfo_t si;
  if (ended || reap(fd, si)) {
    ::close(fd);
  } else {
    std::lock_guard g(orphans_lock);
    orphans.push_back(fd);
  }
}

bool fd_ended(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

// The code a waiter left: outside input like any file of the data folder. Never through a link, never
// waiting on a pipe, a regular file of at most ten decimal digits; anything else is no code.
std::optional<uint32_t> read_code_file(const std::filesystem::path& f) {
  int fd = ::open(f.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat sb {};
  char buf[16];
  ssize_t n = -1;
  if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size > 0 && sb.st_size <= 10) {
    do n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
  }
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

std::vector<std::string> cmdline_words(uint32_t pid, const std::filesystem::path& proc) {
  std::string s = read_small(proc_file(proc, pid, "cmdline").c_str());
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find('\0', at);
    if (end == std::string::npos) end = s.size();
    out.emplace_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::optional<uint32_t> parent_of(uint32_t pid, const std::filesystem::path& proc) {
  std::string s = read_small(proc_file(proc, pid, "stat").c_str());
  auto close = s.rfind(')');
  if (close == std::string::npos || close + 4 > s.size()) return std::nullopt;
  // After the name: " S PPID ...".
  const char* p = s.c_str() + close + 4;
  char* end = nullptr;
  unsigned long v = std::strtoul(p, &end, 10);
  if (end == p) return std::nullopt;
  return static_cast<uint32_t>(v);
}

}  // namespace

std::shared_ptr<Process> Process::open_waited(uint32_t waiter, std::filesystem::path code_file) {
  int fd = open_pidfd(waiter);
  if (fd < 0) return nullptr;
  auto p = std::shared_ptr<Process>(new Process(0, -1));
  p->waiter_pid_ = waiter;
  p->waiter_fd_ = fd;
  p->code_file_ = std::move(code_file);
  return p;
}

bool Process::bind_client(uint32_t pid) {
  int fd = open_pidfd(pid);
  if (fd < 0) return false;
  if (fd_ >= 0) ::close(fd_);
  pid_ = pid;
  fd_ = fd;
  return true;
}

bool Process::attach_waiter() {
  if (waiter_fd_ >= 0 || pid_ == 0) return waiter_fd_ >= 0;
  auto parent = parent_of(pid_, PROC_ROOT);
  if (!parent || *parent <= 1) return false;
  auto image = image_of(*parent, PROC_ROOT);
  if (!image) return false;
  std::string_view i = *image;
  if (i.ends_with(DELETED_SUFFIX)) i.remove_suffix(DELETED_SUFFIX.size());
  if (!i.ends_with("/" + std::string(WAITER_NAME))) return false;
  auto code_file = waiter_code_file(cmdline_words(*parent, PROC_ROOT));
  if (!code_file) return false;
  int fd = open_pidfd(*parent);
  if (fd < 0) return false;
  // Still this client's parent: its number was not reused between the two looks.
  if (parent_of(pid_, PROC_ROOT) != parent) {
    ::close(fd);
    return false;
  }
  waiter_pid_ = *parent;
  waiter_fd_ = fd;
  code_file_ = std::move(*code_file);
  return true;
}

std::optional<std::filesystem::path> waiter_code_file(const std::vector<std::string>& words) {
  size_t at = 1;
  if (words.size() > at && words[at] == "--cliente") at += 2;
  // The code file and the program after it.
  if (words.size() < at + 2 || words[at].empty() || words[at][0] != '/') return std::nullopt;
  return std::filesystem::path(words[at]);
}

std::vector<std::filesystem::path> waiter_code_files(const std::filesystem::path& proc) {
  std::vector<std::filesystem::path> out;
  for (uint32_t pid : list_processes(proc)) {
    auto image = image_of(pid, proc);
    if (!image) continue;
    std::string_view i = *image;
    if (i.ends_with(DELETED_SUFFIX)) i.remove_suffix(DELETED_SUFFIX.size());
    if (!i.ends_with("/" + std::string(WAITER_NAME))) continue;
    if (auto f = waiter_code_file(cmdline_words(pid, proc))) out.push_back(std::move(*f));
  }
  return out;
}

std::vector<uint32_t> children_of(uint32_t pid, const std::filesystem::path& proc) {
  const std::string task = std::to_string(pid);
  std::string s = read_small((proc / task / "task" / task / "children").c_str());
  std::vector<uint32_t> out;
  const char* p = s.c_str();
  while (*p) {
    char* end = nullptr;
    unsigned long v = std::strtoul(p, &end, 10);
    if (end == p) break;
    out.push_back(static_cast<uint32_t>(v));
    p = end;
  }
  return out;
}

Process::~Process() {
  let_go(fd_, code_.has_value());
  let_go(waiter_fd_, code_.has_value());
  reap_orphans();
}

bool Process::ended_now() {
  if (code_) return true;
  return fd_ended(waiter_fd_ >= 0 ? waiter_fd_ : fd_);
}

std::optional<uint32_t> Process::exit_code() {
  if (code_) return code_;
  reap_orphans();
  if (!ended_now()) return std::nullopt;
  if (waiter_fd_ >= 0) {
    siginfo_t si;
    (void)reap(waiter_fd_, si);
    if (fd_ >= 0 && !fd_ended(fd_)) {
      // The waiter ended while its client runs (it was killed): whatever it left is not the client's end.
      // The client is watched by its own process from now on, as one taken over without a waiter.
      ::unlink(code_file_.c_str());
      ::close(waiter_fd_);
      waiter_fd_ = -1;
      waiter_pid_ = 0;
      return std::nullopt;
    }
    // No code left (the waiter died with its client, or before it knew the client): never a normal end.
    code_ = read_code_file(code_file_).value_or(UNKNOWN_EXIT);
    ::unlink(code_file_.c_str());
    return code_;
  }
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
  if (code_ || fd_ < 0) return std::nullopt;
  auto t = times_of(pid_, PROC_ROOT);
  // Read by number: once the process has ended its number may already name another one.
  if (!t || fd_ended(fd_)) return std::nullopt;
  return t;
}

std::optional<std::string> Process::image() {
  if (code_ || fd_ < 0) return std::nullopt;
  auto i = image_of(pid_, PROC_ROOT);
  if (!i || fd_ended(fd_)) return std::nullopt;
  return i;
}

uint64_t Process::working_set() {
  if (code_ || fd_ < 0) return 0;
  std::string s = read_small(proc_file(PROC_ROOT, pid_, "status").c_str());
  auto at = s.find("\nVmRSS:");
  if (at == std::string::npos) return 0;
  return static_cast<uint64_t>(std::strtoull(s.c_str() + at + 7, nullptr, 10)) * 1024u;
}

std::vector<uint32_t> list_processes(const std::filesystem::path& proc) {
  std::vector<uint32_t> out;
  DIR* d = ::opendir(proc.c_str());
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

std::optional<std::string> image_of(uint32_t pid, const std::filesystem::path& proc) {
  char buf[4096];
  ssize_t n = ::readlink(proc_file(proc, pid, "exe").c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<ProcessTimes> times_of(uint32_t pid, const std::filesystem::path& proc) {
  std::string s = read_small(proc_file(proc, pid, "stat").c_str());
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
  t.criado = kEpochDelta + boot_time_seconds(proc) * 10'000'000ull + start / tps * 10'000'000ull +
             (start % tps) * 10'000'000ull / tps;
  t.cpu = (utime + stime) / tps * 10'000'000ull + ((utime + stime) % tps) * 10'000'000ull / tps;
  return t;
}

namespace {

std::string short_name(std::string_view file_name) { return ascii_lower(file_name.substr(0, 15)); }

std::string read_at(int dir, const std::string& rel) {
  return read_and_close(::openat(dir, rel.c_str(), O_RDONLY | O_CLOEXEC), 1u << 20);
}

std::optional<std::string> link_at(int dir, const char* rel, int* error = nullptr) {
  char buf[4096];
  ssize_t n = ::readlinkat(dir, rel, buf, sizeof buf);
  if (error) *error = n < 0 ? errno : 0;
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  std::string s(buf, static_cast<size_t>(n));
  if (s.ends_with(DELETED_SUFFIX)) s.resize(s.size() - DELETED_SUFFIX.size());
  return s;
}

std::string_view file_name_of(std::string_view p) {
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

bool is_wine_loader(std::string_view image) {
  std::string_view n = file_name_of(image);
  return n == "wine" || n == "wine64" || n == "wine-preloader" || n == "wine64-preloader";
}

// The value of one variable in a process's environment block.
std::optional<std::string> env_var(std::string_view block, std::string_view name) {
  while (!block.empty()) {
    auto end = block.find('\0');
    std::string_view kv = block.substr(0, end);
    if (kv.size() > name.size() && kv.starts_with(name) && kv[name.size()] == '=')
      return std::string(kv.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string comm_at(int proc, const std::string& dir) {
  std::string comm = read_at(proc, dir + "comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  return comm;
}

// The prefix a Wine process runs in: its WINEPREFIX, else ~/.wine of its HOME, else of its user's home
// folder. Empty when none can be told.
std::filesystem::path wine_prefix_at(int proc, const std::string& dir) {
  std::string environ_block = read_at(proc, dir + "environ");
  if (auto p = env_var(environ_block, "WINEPREFIX"); p && !p->empty())
    return (*p)[0] == '/' ? std::filesystem::path(*p) : std::filesystem::path();
  if (auto h = env_var(environ_block, "HOME"); h && !h->empty())
    return (*h)[0] == '/' ? std::filesystem::path(*h) / ".wine" : std::filesystem::path();
  struct stat st {};
  if (::fstatat(proc, dir.c_str(), &st, 0) != 0) return {};
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir || pw.pw_dir[0] != '/')
    return {};
  return std::filesystem::path(pw.pw_dir) / ".wine";
}

bool wine_runs_at(int proc, const std::string& dir, const std::string& comm, const ProgramTarget& t) {
  // Hosted by Wine: its short name is the Windows program's; only a matching one is looked at further.
  if (std::find(t.names.begin(), t.names.end(), ascii_lower(comm)) == t.names.end()) return false;

  // Hosted by Wine: its arguments are the Windows program's, its program first, as one word even with spaces
  // in it; a command line that was left whole holds the program as its first (quoted) word.
  std::string cmdline = read_at(proc, dir + "cmdline");
  std::string_view first(cmdline.data(), std::min(cmdline.size(), cmdline.find('\0')));
  const std::filesystem::path prefix = wine_prefix_at(proc, dir);
  // Without its working folder a relative name cannot be mapped.
  auto cwd_link = link_at(proc, (dir + "cwd").c_str());
  const std::filesystem::path cwd = cwd_link ? std::filesystem::path(*cwd_link) : std::filesystem::path();
  std::vector<std::string_view> words;
  if (first.size() >= 2 && first.front() == '"' && first.back() == '"') first = first.substr(1, first.size() - 2);
  words.push_back(first);
  if (std::string_view w = first_word_of_command_line(first); w != first) words.push_back(w);
  for (std::string_view word : words) {
    if (word.empty() || prefix.empty()) continue;
    auto mapped = unix_path_of_windows(word, prefix, cwd);
    if (!mapped || !mapped->starts_with('/')) continue;
    if (ascii_iequals(*mapped, t.path)) return true;
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(*mapped, ec);
    if (!ec && real.string() == t.path) return true;
  }
  // A process whose program cannot be mapped back is not known to run ours: it is not the game's.
  return false;
}

// What one look at a process told: whether it runs the program, and how far that answer can change while the
// process keeps its number.
struct Look {
  bool runs = false;
  // No image at all: a kernel thread or a process that is ending; neither ever runs a program again.
  bool never = false;
  // Hosted by Wine: its short name and command line change without a new image.
  bool wine = false;
  // For one hosted by Wine, the short name it showed.
  std::string comm;
};

Look look_at(int proc, uint32_t pid, const ProgramTarget& t) {
  const std::string dir = std::to_string(pid) + "/";
  // The image link first: one call, where the short name costs an open, a read and a close, and most
  // processes are told apart by it alone. Another user's process cannot be read and is skipped, as one
  // that cannot be opened.
  int error = 0;
  auto image = link_at(proc, (dir + "exe").c_str(), &error);
  if (!image) return Look{false, error == ENOENT, false};
  if (*image == t.path) return Look{true, false, false};
  if (!is_wine_loader(*image)) return Look{};
  std::string comm = comm_at(proc, dir);
  const bool runs = wine_runs_at(proc, dir, comm, t);
  return Look{runs, false, true, std::move(comm)};
}

bool runs_at(int proc, uint32_t pid, const ProgramTarget& t) { return look_at(proc, pid, t).runs; }

int open_proc(const std::filesystem::path& proc) { return ::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

}  // namespace

ProgramWatch::ProgramWatch(std::filesystem::path proc, ProgramTarget target)
    : proc_(std::move(proc)), target_(std::move(target)) {}

std::vector<uint32_t> ProgramWatch::running() {
  std::vector<uint32_t> out;
  looked_ = 0;
  const int dir = open_proc(proc_);
  if (dir < 0) {
    known_.clear();
    return out;
  }
  ++walk_;
  std::vector<Known> now;
  now.reserve(known_.size() + 64);
  if (buffer_.empty()) buffer_.resize(64 * 1024);
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // A record: inode (8 bytes), offset (8), record length (2), type (1), then the name and its NUL.
      const char* rec = buffer_.data() + at;
      uint64_t ino;
      unsigned short len;
      std::memcpy(&ino, rec, sizeof ino);
      std::memcpy(&len, rec + 16, sizeof len);
      at += len;
      const char* name = rec + 19;
      if (*name < '1' || *name > '9') continue;
      char* end = nullptr;
      const unsigned long v = std::strtoul(name, &end, 10);
      if (*end != '\0' || v > UINT32_MAX) continue;
      const auto pid = static_cast<uint32_t>(v);

      auto it =
          std::lower_bound(known_.begin(), known_.end(), pid, [](const Known& k, uint32_t p) { return k.pid < p; });
      Known k;
      // The same number under another inode is another process: nothing known of the earlier one holds.
      const bool known = it != known_.end() && it->pid == pid && it->ino == ino;
      if (known)
        k = std::move(*it);
      else
        k.pid = pid, k.ino = ino;
      const bool due = (pid + walk_) % RECHECK_WALKS == 0;
      bool look;
      if (!known || (k.looks < 2 && !k.never))
        look = true;
      else if (k.never)
        look = false;
      else if (due)
        look = true;
      // Wine's loader takes on the Windows program's short name when it starts it: a new name, a new look.
      else if (k.wine)
        look = comm_at(dir, std::to_string(pid) + "/") != k.comm;
      else
        look = false;
      if (look) {
        Look l = look_at(dir, pid, target_);
        k.runs = l.runs;
        k.never = l.never;
        k.wine = l.wine;
        k.comm = std::move(l.comm);
        if (k.looks < 2) ++k.looks;
        ++looked_;
      }
      if (k.runs) out.push_back(pid);
      now.push_back(std::move(k));
    }
  }
  ::close(dir);
  // The system lists processes by number; a fixture folder may not.
  if (!std::is_sorted(now.begin(), now.end(), [](const Known& a, const Known& b) { return a.pid < b.pid; }))
    std::sort(now.begin(), now.end(), [](const Known& a, const Known& b) { return a.pid < b.pid; });
  known_ = std::move(now);
  return out;
}

ProgramTarget program_target(const std::filesystem::path& exe) {
  ProgramTarget t;
  std::error_code ec;
  std::filesystem::path c = std::filesystem::canonical(exe, ec);
  t.path = ec ? exe.string() : c.string();
  // Started through a link, a program shows the link's name; started by its own path, the file's.
  t.names.push_back(short_name(file_name_of(exe.string())));
  std::string own = short_name(file_name_of(t.path));
  if (own != t.names.front()) t.names.push_back(own);
  return t;
}

bool process_runs(const std::filesystem::path& proc, uint32_t pid, const ProgramTarget& t) {
  int fd = open_proc(proc);
  if (fd < 0) return false;
  bool r = runs_at(fd, pid, t);
  ::close(fd);
  return r;
}

std::vector<uint32_t> processes_running(const std::filesystem::path& proc, const ProgramTarget& t) {
  std::vector<uint32_t> out;
  int fd = open_proc(proc);
  if (fd < 0) return out;
  for (uint32_t pid : list_processes(proc))
    if (runs_at(fd, pid, t)) out.push_back(pid);
  ::close(fd);
  return out;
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
