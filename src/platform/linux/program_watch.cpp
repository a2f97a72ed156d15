// Which running processes run a program: by image, or for one hosted by Wine, by its Windows command line
// mapped back through its own prefix; by one walk of the process folder or by repeated cheaper walks.
#include "platform/linux/proc_files.hpp"
#include "platform/process.hpp"
#include "platform/wine.hpp"
#include "util/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace vl::platform {

using namespace procfs;

namespace {

std::string short_name(std::string_view file_name) { return ascii_lower(file_name.substr(0, 15)); }

std::string read_at(int dir, const std::string& rel) {
  return read_and_close(::openat(dir, rel.c_str(), O_RDONLY | O_CLOEXEC), 1u << 20);
}

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The path a process's link (its image, its working folder) shows. The system marks a file whose name was
// deleted with a suffix that a file may also have in its own name: the suffix goes only when the name shown is
// not the file the process holds, and when that file cannot be looked at, nothing can be told.
std::optional<std::string> link_at(int dir, const char* rel, int* error = nullptr) {
  char buf[4096];
  ssize_t n = ::readlinkat(dir, rel, buf, sizeof buf);
  if (error) *error = n < 0 ? errno : 0;
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  std::string s(buf, static_cast<size_t>(n));
  if (!s.ends_with(DELETED_SUFFIX)) return s;
  struct stat held {
  }, named{};
  if (::fstatat(dir, rel, &held, 0) != 0) return std::nullopt;
  if (::stat(s.c_str(), &named) == 0 && same_entry(held, named)) return s;
  s.resize(s.size() - DELETED_SUFFIX.size());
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

// Whether two paths name one file (a link, another spelling on a folder that folds letter case): the file
// itself decides, never the spelling; a path that names nothing is no file of ours.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && same_entry(sa, sb);
}

// The entry of `folder` Wine takes for `name` when no entry is spelled so: the first one the folder lists that
// equals it but for the letter case of ASCII letters.
std::optional<std::string> entry_equal_but_for_case(const std::string& folder, std::string_view name) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* e = ::readdir(d)) {
    if (ascii_iequals(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// The file an absolute path reaches when Wine looks it up: Wine runs on folders that tell letter case apart
// and finds a Windows name in any case, each part as written, else the entry of that folder equal to it in
// letter case. Nothing when some part is found neither way.
std::optional<std::string> found_as_wine_finds(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return path;
  std::string at;
  for (size_t from = 1; from <= path.size();) {
    size_t end = path.find('/', from);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(from, end - from);
    from = end + 1;
    if (part.empty()) continue;
    std::string next = at + "/" + std::string(part);
    if (::stat(next.c_str(), &st) != 0) {
      auto entry = entry_equal_but_for_case(at.empty() ? "/" : at, part);
      if (!entry) return std::nullopt;
      next = at + "/" + *entry;
    }
    at = std::move(next);
  }
  return at.empty() ? "/" : at;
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
    if (*mapped == t.path) return true;
    if (auto found = found_as_wine_finds(*mapped); found && same_file(*found, t.path)) return true;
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

}  // namespace vl::platform
