// A handle on one process: waiting for it, its end and exit code (also through the launcher's waiter), its
// times, image and memory while it runs.
#include "platform/linux/proc_files.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace vl::platform {

using namespace procfs;

bool wait_for_process(uint32_t pid, std::chrono::milliseconds limit) {
  // A pidfd stays tied to this very process even if its number is reused meanwhile.
  int fd = open_pidfd(pid);
  if (fd < 0) return false;
  // Real time: the limit is spent in poll, and the platform sits below the launcher's clock.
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

}  // namespace

namespace {

// How long the starter of a client whose waiter is gone is given to write the client's code once the client
// ended: it writes at once, so this only bounds a starter that hangs.
constexpr std::chrono::seconds WRITER_GRACE{10};

}  // namespace

std::optional<FileId> file_id(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<FileId> image_id_of(uint32_t pid) {
  // The link names the file the process runs, even a deleted one, whatever path it shows.
  return file_id(proc_file(PROC_ROOT, pid, "exe"));
}

std::shared_ptr<Process> Process::open_waited(uint32_t waiter, std::shared_ptr<const CodeFile> code) {
  int fd = open_pidfd(waiter);
  if (fd < 0) return nullptr;
  auto p = std::shared_ptr<Process>(new Process(0, -1));
  p->waiter_pid_ = waiter;
  p->waiter_created_ = times_of(waiter, PROC_ROOT).value_or(ProcessTimes{}).criado;
  p->waiter_fd_ = fd;
  p->code_file_ = std::move(code);
  return p;
}

std::shared_ptr<Process> Process::adopt_waiter(uint32_t waiter, uint64_t created,
                                               const std::optional<FileId>& waiter_program,
                                               std::shared_ptr<const CodeFile> code) {
  if (waiter == 0 || waiter > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  auto p = std::shared_ptr<Process>(new Process(0, -1));
  p->waiter_pid_ = waiter;
  p->waiter_created_ = created;
  p->code_file_ = std::move(code);
  // Gone: the code it left once its client ended is that client's end; without one its client is still to be
  // found.
  auto gone = [&] {
    if (p->code_file_)
      if (auto c = p->code_file_->read()) {
        p->code_ = *c;
        p->code_file_->remove();
      }
    return p;
  };
  int fd = open_pidfd(waiter);
  if (fd < 0) return gone();
  // Read by number, then checked against the descriptor: what was read is this process's.
  auto t = times_of(waiter, PROC_ROOT);
  auto image = image_id_of(waiter);
  if (fd_ended(fd)) {
    ::close(fd);
    // Ended (and not reaped yet): the waiter when it began at the listed time, else a process given its id
    // anew, which no id of a session that still has members is.
    if (!t || t->criado != created) return nullptr;
    return gone();
  }
  if (!t || t->criado != created || !waiter_program || image != *waiter_program) {
    ::close(fd);
    return nullptr;
  }
  p->waiter_fd_ = fd;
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

bool Process::bind_writer(uint32_t pid) {
  int fd = open_pidfd(pid);
  if (fd < 0) return false;
  if (writer_fd_ >= 0) ::close(writer_fd_);
  writer_fd_ = fd;
  return true;
}

void Process::give_up() {
  if (lost_waiter()) code_ = UNKNOWN_EXIT;
}

void Process::keep_code_in(std::shared_ptr<const CodeFile> code) { code_file_ = std::move(code); }

bool Process::attach_waiter(const FileId& waiter_program) {
  if (waiter_fd_ >= 0 || pid_ == 0 || !code_file_) return waiter_fd_ >= 0;
  auto parent = parent_of(pid_, PROC_ROOT);
  if (!parent || *parent <= 1) return false;
  int fd = open_pidfd(*parent);
  if (fd < 0) return false;
  // Still this client's parent (its number was not given anew between the looks), and the launcher's waiter.
  if (image_id_of(*parent) != waiter_program || parent_of(pid_, PROC_ROOT) != parent || fd_ended(fd)) {
    ::close(fd);
    return false;
  }
  waiter_pid_ = *parent;
  waiter_created_ = times_of(*parent, PROC_ROOT).value_or(ProcessTimes{}).criado;
  waiter_fd_ = fd;
  return true;
}

Process::~Process() {
  let_go(fd_, code_.has_value());
  let_go(waiter_fd_, code_.has_value());
  let_go(writer_fd_, true);
  reap_orphans();
}

bool Process::ended_now() {
  if (code_) return true;
  return fd_ended(waiter_fd_ >= 0 ? waiter_fd_ : fd_);
}

std::optional<uint32_t> Process::exit_code() {
  if (code_) return code_;
  reap_orphans();
  if (waiter_fd_ < 0 && fd_ < 0) return std::nullopt;  // a lost waiter's client, not found yet
  if (!ended_now()) return std::nullopt;
  if (waiter_fd_ >= 0) {
    siginfo_t si;
    (void)reap(waiter_fd_, si);
    auto kept = code_file_ ? code_file_->read() : std::nullopt;
    if (fd_ >= 0 ? !fd_ended(fd_) : !kept) {
      // The waiter ended while its client runs, or before it knew its client, leaving no code (it was
      // killed): that is not the client's end. The client is watched by its own process from now on (once
      // found, when it was not known yet), as one taken over without a waiter; the starter of a Windows
      // client still writes its whole code to the code file.
      ::close(waiter_fd_);
      waiter_fd_ = -1;
      return std::nullopt;
    }
    // No code left (the waiter died with its client): never a normal end.
    code_ = kept.value_or(UNKNOWN_EXIT);
    if (code_file_) code_file_->remove();
    return code_;
  }
  if (code_file_) {
    // A client whose waiter is gone: the starter of a Windows client writes its whole code after it ended,
    // then ends itself.
    const auto now = std::chrono::steady_clock::now();
    if (!client_ended_) client_ended_ = now;
    if (writer_fd_ >= 0 && !fd_ended(writer_fd_) && now - *client_ended_ < WRITER_GRACE) return std::nullopt;
    auto kept = code_file_->read();
    code_file_->remove();
    code_file_.reset();
    if (kept) {
      code_ = *kept;
      return code_;
    }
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

}  // namespace vl::platform
