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

// Times of a process in 100 ns units: the creation time since 1601-01-01 UTC (the same value every time it
// is read for the same process) and the processor time spent in the kernel and in user mode.
struct ProcessTimes {
  uint64_t criado = 0;
  uint64_t cpu = 0;
};

// A handle on one process that stays tied to it even after its number is reused. Owns the handle; closes it
// when destroyed (a child of this process that still runs then is reaped after it ends, when any handle is
// next read or let go). Not thread-safe: one owner at a time.
class Process {
 public:
  // Opens a running process by its id; nothing when it does not exist or cannot be opened.
  static std::shared_ptr<Process> open(uint32_t pid);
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
  std::optional<uint32_t> code_;
};

// Ids of the running processes; empty when the system does not list them.
std::vector<uint32_t> list_processes();
// The image path of a process by id, as the system reports it; nothing when it cannot be read.
std::optional<std::string> image_of(uint32_t pid);
// Times of a process by id (no handle: its number may be reused meanwhile).
std::optional<ProcessTimes> times_of(uint32_t pid);

// Total physical memory in bytes, 0 when unknown; logical processors online, at least 1.
uint64_t total_memory();
uint32_t processor_count();

// The path the system reports for a running program whose file was replaced or removed after it started
// carries this suffix.
inline constexpr std::string_view DELETED_SUFFIX = " (deleted)";

}  // namespace vl::platform
