// What the system tells about any running process, read from its process folder: the list of processes,
// a process's image, times, arguments, parent and children, the waiters' code files; the machine's memory
// and processors.
#include "platform/linux/proc_files.hpp"
#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace vl::platform {

namespace procfs {

int open_pidfd(uint32_t pid) {
  // A number above INT32_MAX would turn negative as a pid_t, and 0 names no process.
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return -1;
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

std::string read_and_close(int fd, size_t limit) {
  if (fd < 0) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    // Checked only after a whole chunk is added, so the text may run up to 4095 bytes past
    // `limit`.
    if (out.size() > limit) break;
  }
  ::close(fd);
  return out;
}

// SIZE_MAX sets no limit, so the file is read to its end.
std::string read_small(const char* path) { return read_and_close(::open(path, O_RDONLY | O_CLOEXEC), SIZE_MAX); }

std::string proc_file(const std::filesystem::path& proc, uint32_t pid, const char* name) {
  return (proc / std::to_string(pid) / name).string();
}

std::vector<std::string> cmdline_words(uint32_t pid, const std::filesystem::path& proc) {
  std::string s = read_small(proc_file(proc, pid, "cmdline").c_str());
  std::vector<std::string> out;
  size_t at = 0;
  // Arguments are each ended by a NUL: "a\0b\0" gives {"a", "b"}. The last NUL moves `at` past the
  // end, so it adds no empty word, but an empty argument in the middle is kept.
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
  // The four characters after ')' are a space, the one-letter state and a space, so the parent's
  // number starts at close + 4.
  if (close == std::string::npos || close + 4 > s.size()) return std::nullopt;
  // After the name: " S PPID ...".
  const char* p = s.c_str() + close + 4;
  char* end = nullptr;
  unsigned long v = std::strtoul(p, &end, 10);
  if (end == p) return std::nullopt;
  return static_cast<uint32_t>(v);
}

}  // namespace procfs

namespace {

using namespace procfs;

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDelta = 116444736000000000ull;

uint64_t ticks_per_second() {
  static const uint64_t t = [] {
    long v = ::sysconf(_SC_CLK_TCK);
    // 100 is used when the system reports no tick rate.
    return v > 0 ? static_cast<uint64_t>(v) : 100u;
  }();
  return t;
}

uint64_t read_boot_time(const std::filesystem::path& proc) {
  std::string s = read_small((proc / "stat").c_str());
  auto at = s.find("\nbtime ");
  if (at == std::string::npos) return 0;
  // Seven is the length of "\nbtime ". A missing line gives 0, so times then count from boot
  // alone.
  return static_cast<uint64_t>(std::strtoull(s.c_str() + at + 7, nullptr, 10));
}

// The boot time of the system's stat file, read once: it moves when the wall clock is set, and a creation
// time must read the same for the whole run. Another process folder's is read each time.
uint64_t boot_time_seconds(const std::filesystem::path& proc) {
  static const uint64_t system = read_boot_time(PROC_ROOT);
  return proc == PROC_ROOT ? system : read_boot_time(proc);
}

}  // namespace

std::optional<std::filesystem::path> waiter_code_file(const std::vector<std::string>& words) {
  // Word 0 is the waiter itself. "--cliente" and the value after it are skipped. Then an absolute
  // code file must follow, with at least one word (the program) after it. For {w, --cliente, x,
  // /c, prog}, at is 3 and the size is 5, so /c is returned.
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
    // A deleted image still counts, so a waiter whose program was replaced is found.
    if (i.ends_with(DELETED_SUFFIX)) i.remove_suffix(DELETED_SUFFIX.size());
    // Only the last path component is compared, so a waiter is found wherever it is installed.
    if (!i.ends_with("/" + std::string(WAITER_NAME))) continue;
    if (auto f = waiter_code_file(cmdline_words(pid, proc))) out.push_back(std::move(*f));
  }
  return out;
}

std::optional<uint32_t> session_of(uint32_t pid, const std::filesystem::path& proc) {
  std::string s = read_small(proc_file(proc, pid, "stat").c_str());
  auto close = s.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // After the name: " S PPID PGRP SESSION ...".
  const char* p = s.c_str() + close + 1;
  // Skips three fields: state, parent and group. strtoul then skips the space before the session
  // number.
  for (int field = 3; field < 6; ++field) {
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  char* end = nullptr;
  unsigned long v = std::strtoul(p, &end, 10);
  if (end == p) return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::vector<uint32_t> children_of(uint32_t pid, const std::filesystem::path& proc) {
  const std::string task = std::to_string(pid);
  // This file lists the children of the thread whose id is the process number.
  std::string s = read_small((proc / task / "task" / task / "children").c_str());
  std::vector<uint32_t> out;
  const char* p = s.c_str();
  while (*p) {
    char* end = nullptr;
    unsigned long v = std::strtoul(p, &end, 10);
    // Parsing stops at the trailing space or at anything that is not a number.
    if (end == p) break;
    out.push_back(static_cast<uint32_t>(v));
    p = end;
  }
  return out;
}

std::vector<uint32_t> list_processes(const std::filesystem::path& proc) {
  std::vector<uint32_t> out;
  DIR* d = ::opendir(proc.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    // Only names that start with a nonzero digit can be process numbers.
    if (*n < '1' || *n > '9') continue;
    char* end = nullptr;
    unsigned long v = std::strtoul(n, &end, 10);
    // The name must be all digits, so a name such as "1x" is dropped.
    if (*end == '\0' && v <= UINT32_MAX) out.push_back(static_cast<uint32_t>(v));
  }
  ::closedir(d);
  return out;
}

std::optional<std::string> image_of(uint32_t pid, const std::filesystem::path& proc) {
  char buf[4096];
  ssize_t n = ::readlink(proc_file(proc, pid, "exe").c_str(), buf, sizeof buf);
  // readlink adds no NUL. A result that fills the buffer may be cut short, so it is refused.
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
  // The counter is raised before each field is parsed, so the first field after ')' is numbered 3.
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
  // A stat text that ends before starttime gives no times.
  if (field < 22) return std::nullopt;
  const uint64_t tps = ticks_per_second();
  ProcessTimes t;
  // Creation time is in 100 ns units since 1601. Whole seconds and the remainder are scaled apart,
  // so start * 10'000'000 is never formed. With tps = 100 and start = 12345, this adds 123 * 10^7
  // plus 45 * 10^7 / 100 = 4.5 * 10^6.
  t.criado = kEpochDelta + boot_time_seconds(proc) * 10'000'000ull + start / tps * 10'000'000ull +
             (start % tps) * 10'000'000ull / tps;
  // CPU time is user plus system ticks, converted the same way.
  t.cpu = (utime + stime) / tps * 10'000'000ull + ((utime + stime) % tps) * 10'000'000ull / tps;
  return t;
}

uint64_t creation_time_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  // Uses the same boot time as times_of, so the two values can be compared.
  return kEpochDelta + boot_time_seconds(PROC_ROOT) * 10'000'000ull + static_cast<uint64_t>(ts.tv_sec) * 10'000'000ull +
         static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

uint64_t total_memory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long size = ::sysconf(_SC_PAGESIZE);
  // 0 means the size could not be read.
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

uint32_t processor_count() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // Never less than one, even when the count cannot be read.
  return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

}  // namespace vl::platform
