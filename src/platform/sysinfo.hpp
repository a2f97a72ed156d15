// What the system tells about the machine: processor, display adapters, memory, system name, processor
// times, the process list and each process's use of the graphics engines. Read-only; nothing here fails:
// what cannot be read is absent. Every reader takes the system folders as a parameter so it can be run on
// a copy of them. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::platform {

struct SystemRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
  std::filesystem::path os_release = "/etc/os-release";
  std::filesystem::path pci_ids = "/usr/share/misc/pci.ids";  // absent: adapters are named by their ids
};

struct MachineFacts {
  std::optional<std::string> cpu;             // processor model name
  uint64_t logical_processors = 0;            // 0 when unknown
  std::vector<std::string> display_adapters;  // in the order the system lists them, repeats included
  std::optional<uint64_t> ram_total_bytes;    // both present or both absent
  std::optional<uint64_t> ram_available_bytes;
  std::string system;  // name and version of the system, kernel release in parentheses
};

MachineFacts read_machine_facts(const SystemRoots& roots = {});

// Whole-machine processor times, summed over every processor, in 100 ns units.
struct ProcessorTimes {
  uint64_t idle = 0;
  uint64_t total = 0;  // idle included
};
std::optional<ProcessorTimes> read_processor_times(const SystemRoots& roots = {});

struct ProcessFacts {
  std::string name;        // file name of the executable
  uint64_t cpu_100ns = 0;  // user plus system time
  uint64_t resident = 0;   // resident memory in bytes
};
// Every process but id 0, by id. A process whose times or memory cannot be read counts them as 0.
std::map<uint32_t, ProcessFacts> read_processes(const SystemRoots& roots = {});

// Busy time of each graphics engine per process, in nanoseconds, from the kernel's per-client usage figures
// (a client seen through several descriptors counts once). Processes offering none are absent.
using EngineTimes = std::map<uint32_t, std::map<std::string, uint64_t>>;
EngineTimes read_engine_times(const SystemRoots& roots = {});

// A UTF-8 text in lower case by the Unicode rules (invalid sequences replaced first).
std::string unicode_lower(std::string_view s);

}  // namespace vl::platform
