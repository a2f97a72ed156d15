// Processes, as the launcher needs them: waiting for one, the game clients it starts and watches, and what
// the system tells about any running process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vl::platform {

// Opens the process for waiting only and waits until it ends or the limit passes. Answers false when the
// process could not be opened (it has ended already, or access is refused): then nothing was waited for.
bool wait_for_process(uint32_t pid, std::chrono::milliseconds limit);

uint32_t current_process_id();

// The exit code given for a process ended by a signal: never 0 and never a small code a program chooses.
inline constexpr uint32_t SIGNAL_EXIT_BASE = 0xC0000000u;
// The exit code given for a client whose end nobody kept (its waiter died with it, or before it knew the
// client): never a normal end either.
inline constexpr uint32_t UNKNOWN_EXIT = 0xFFFFFFFFu;

// Times of a process in 100 ns units: the creation time since 1601-01-01 UTC (the same value every time it
// is read for the same process) and the processor time spent in the kernel and in user mode.
struct ProcessTimes {
  uint64_t criado = 0;
  uint64_t cpu = 0;
};

// A file as the system knows it, whatever name reaches it: two names of one file (a link) are one file, a file
// written anew under the same name is another.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};
// The file at a path (followed when it is a link); nothing when there is none.
std::optional<FileId> file_id(const std::filesystem::path& p);
// The file a running process runs (also once that file was deleted or replaced); nothing when it cannot be
// read (the process is gone or ending, or it is another user's).
std::optional<FileId> image_id_of(uint32_t pid);

// Where a waiter leaves its client's whole code: a file of the launcher's own, which the launcher names and
// reads in its own folder. A handle only asks it for the code and lets it go once read.
class CodeFile {
 public:
  virtual ~CodeFile() = default;
  // The name its owner gave it.
  virtual const std::string& name() const = 0;
  // The code kept there; nothing when there is none (or what is there is no code).
  virtual std::optional<uint32_t> read() const = 0;
  virtual void remove() const = 0;
};

// A handle on one process that stays tied to it even after its number is reused. Owns the handle; closes it
// when destroyed (a child of this process that still runs then is reaped after it ends, when any handle is
// next read or let go). Not thread-safe: one owner at a time.
class Process {
 public:
  // Opens a running process by its id; nothing when it does not exist or cannot be opened.
  static std::shared_ptr<Process> open(uint32_t pid);
  // A client run under the launcher's waiter (vl-vigia, see spawn_waited): it has ended once the waiter has,
  // and its whole code is what the waiter left in `code` (removed once read; UNKNOWN_EXIT when there is
  // none). The client's own process is bound when it is known (bind_client); until then pid() is 0 and its
  // times, image and memory are absent. A waiter that ends while its bound client still runs (it was killed)
  // is let go: from then on the client is watched by its own process, as one opened by its id, and its whole
  // code is still read from `code` when the starter of a Windows client wrote it there. A waiter that ends,
  // leaving no code, before its client was bound is lost (lost_waiter): the client is looked for in the
  // waiter's session and bound when found, or given up.
  static std::shared_ptr<Process> open_waited(uint32_t waiter, std::shared_ptr<const CodeFile> code);
  // The waiter an earlier launcher listed for a client it had not bound yet, by its id and creation time.
  // Watched as by open_waited while it runs, began at `created` and runs the file `waiter_program` (none
  // known: no running process is taken for it); lost when it is gone. Nothing when the record cannot be the waiter's:
  // an id out of range, a process of that id that began at another time (the id was given anew, so the waiter's session
  // ended long ago), or one that began then and runs another program.
  static std::shared_ptr<Process> adopt_waiter(uint32_t waiter, uint64_t created,
                                               const std::optional<FileId>& waiter_program,
                                               std::shared_ptr<const CodeFile> code);
  // Binds the client's own process; false when it cannot be opened.
  bool bind_client(uint32_t pid);
  // Binds the starter of a Windows client, which writes the client's whole code to the code file after the
  // client ended: once the waiter is gone, the code is read only after the starter ended too (or a few
  // seconds passed). False when it cannot be opened.
  bool bind_writer(uint32_t pid);
  // For an opened client (one taken over from an earlier launcher): its whole code is read from `code` once it
  // ended, after its starter (bind_writer) ended.
  void keep_code_in(std::shared_ptr<const CodeFile> code);
  // For an opened client whose parent is the launcher's waiter (the file `waiter_program`): takes its end and
  // its code from that waiter from now on. False when its parent is no such waiter or no code file is known.
  bool attach_waiter(const FileId& waiter_program);
  bool waited() const { return waiter_fd_ >= 0; }
  uint32_t waiter_pid() const { return waiter_pid_; }
  uint64_t waiter_created() const { return waiter_created_; }
  const std::shared_ptr<const CodeFile>& code_file() const { return code_file_; }
  // The waiter died before its client was bound: the client, if it runs, is in the session the waiter
  // began (waiter_pid()) and began at or after it (waiter_created()).
  bool lost_waiter() const { return waiter_pid_ != 0 && waiter_fd_ < 0 && fd_ < 0 && !code_; }
  // Ends a lost waiter's client that was not found: its end reads UNKNOWN_EXIT.
  void give_up();
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  uint32_t pid() const { return pid_; }
  // Nothing while it runs; once it ended, its exit code: the code it exited with when it is this program's
  // child (SIGNAL_EXIT_BASE + the signal number when a signal ended it), 0 for another program's process,
  // whose code cannot be read. The child is reaped by the first call that sees its end.
  std::optional<uint32_t> exit_code();
  // Its times; nothing when they cannot be read or the process is gone.
  std::optional<ProcessTimes> times();
  // Its full image path; nothing when it cannot be read (gone, or another user's).
  std::optional<std::string> image();
  // Its resident memory in bytes; 0 when it cannot be read.
  uint64_t working_set();

 private:
  Process(uint32_t pid, int fd) : pid_(pid), fd_(fd) {}
  bool ended_now();
  uint32_t pid_;
  int fd_;
  uint32_t waiter_pid_ = 0;
  uint64_t waiter_created_ = 0;
  int waiter_fd_ = -1;
  int writer_fd_ = -1;
  std::optional<std::chrono::steady_clock::time_point> client_ended_;
  std::shared_ptr<const CodeFile> code_file_;
  std::optional<uint32_t> code_;
};

// The readers below take the process folder they read (tests hand them fixture trees). A handle (Process)
// always reads the system's own.
inline const std::filesystem::path PROC_ROOT{"/proc"};

// Ids of the running processes under `proc`; empty when the system does not list them.
std::vector<uint32_t> list_processes(const std::filesystem::path& proc = PROC_ROOT);
// The image path of a process by id, as the system reports it; nothing when it cannot be read.
std::optional<std::string> image_of(uint32_t pid, const std::filesystem::path& proc = PROC_ROOT);
// Times of a process by id (no handle: its number may be reused meanwhile).
std::optional<ProcessTimes> times_of(uint32_t pid, const std::filesystem::path& proc = PROC_ROOT);
// The creation time a process begun now would have, counted as times_of counts it (from the system's start,
// so setting the wall clock does not move it).
uint64_t creation_time_now();

// A program file the launcher looks for among running processes, whoever started them and however: directly,
// or hosted by Wine (whose process image is Wine's loader; its Windows command line names the program).
struct ProgramTarget {
  std::string path;                // the file's canonical path (the given path when that fails)
  std::vector<std::string> names;  // short names a process running it shows: lower case, cut at 15 bytes
  bool operator==(const ProgramTarget&) const = default;
};
ProgramTarget program_target(const std::filesystem::path& exe);

// Whether process `pid` runs the program, read under the process folder `proc` ("/proc"): its image; for a
// process whose image is Wine's loader, its short name, then its Windows command line mapped back to a Unix
// path through that process's own prefix (its WINEPREFIX, else ~/.wine of its HOME or of its user) and, for a
// relative name, its working folder. One whose line cannot be mapped does not run it.
bool process_runs(const std::filesystem::path& proc, uint32_t pid, const ProgramTarget& t);

// The processes running the program, by one walk of `proc` that reads one link per process, and a
// process's short name and command line only when it is hosted by Wine.
std::vector<uint32_t> processes_running(const std::filesystem::path& proc, const ProgramTarget& t);

// The processes running one program, by walks of `proc` repeated every few seconds (the supervisor's count),
// for a fraction of what a whole walk costs: each walk lists the folder and looks only at processes it has
// not settled yet. A process is known by its number and the inode of its entry in the listing, which the
// system gives to each new process afresh: a number reused by another process is looked at as new. What a
// process runs can change under its number too (it starts a new program, or Wine's loader takes on the
// Windows program's name), so a process is looked at in its first two walks, one hosted by Wine again
// whenever its short name changes, and every other one again every RECHECK_WALKS walks; one with no image (a
// kernel thread, or a process that is ending) never again. A whole walk (processes_running) stays the answer
// where the count decides something. One walk at a time.
class ProgramWatch {
 public:
  static constexpr uint32_t RECHECK_WALKS = 8;
  ProgramWatch(std::filesystem::path proc, ProgramTarget target);
  std::vector<uint32_t> running();
  const ProgramTarget& target() const { return target_; }
  // How many processes the last walk looked at.
  size_t looked_at() const { return looked_; }

 private:
  struct Known {
    uint32_t pid = 0;
    uint64_t ino = 0;
    uint8_t looks = 0;
    bool runs = false, never = false, wine = false;
    std::string comm;
  };
  std::filesystem::path proc_;
  ProgramTarget target_;
  uint64_t walk_ = 0;
  size_t looked_ = 0;
  std::vector<Known> known_;  // by number
  std::vector<char> buffer_;
};

// The session of a process: the id of the process that began it. A session's id is given to no new process
// while any of its members runs, even when the process that began it has ended.
std::optional<uint32_t> session_of(uint32_t pid, const std::filesystem::path& proc = PROC_ROOT);

// The children of a process (read from the system's per-task list); empty when it has none or they cannot be read.
std::vector<uint32_t> children_of(uint32_t pid, const std::filesystem::path& proc = PROC_ROOT);

// The program name of the launcher's waiter.
inline constexpr std::string_view WAITER_NAME = "vl-vigia";
// The code file a waiter writes, from its command line (vl-vigia [--cliente NAME] CODE_FILE PROGRAM ...);
// nothing when the line is no waiter's.
std::optional<std::filesystem::path> waiter_code_file(const std::vector<std::string>& words);
// The code files of every waiter running under `proc`.
std::vector<std::filesystem::path> waiter_code_files(const std::filesystem::path& proc = PROC_ROOT);

// Total physical memory in bytes, 0 when unknown; logical processors online, at least 1.
uint64_t total_memory();
uint32_t processor_count();

// The path the system reports for a running program whose file was replaced or removed after it started
// carries this suffix.
inline constexpr std::string_view DELETED_SUFFIX = " (deleted)";

}  // namespace vl::platform
