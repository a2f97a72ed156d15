// Compresses one crash dump the way crash sending does (zstd level 19, streaming, 32 KiB steps) and prints
// the time and sizes; run-reports.sh runs it beside `zstd -19` on the same file under /usr/bin/time.
//   crash_bench FILE      compress FILE
//   crash_bench --procs   read the process list twice (the two snapshots of one machine sample)
#include <chrono>
#include <cstdio>
#include <string_view>

#include "platform/files.hpp"
#include "platform/sysinfo.hpp"
#include "reports/crash_send.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: crash_bench FILE\n");
    return 2;
  }
  if (std::string_view(argv[1]) == "--procs") {
    for (int i = 1; i <= 2; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      auto p = vl::platform::read_processes();
      auto t1 = std::chrono::steady_clock::now();
      std::printf("launcher process list %d: %zu processes in %.3f s\n", i, p.size(),
                  std::chrono::duration<double>(t1 - t0).count());
    }
    return 0;
  }
  auto dump = vl::platform::read_file(argv[1], UINT64_MAX);
  if (!dump) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  auto t0 = std::chrono::steady_clock::now();
  auto z = vl::comprimir_dump(*dump);
  auto t1 = std::chrono::steady_clock::now();
  if (!z) {
    std::fprintf(stderr, "%s\n", z.error().c_str());
    return 1;
  }
  std::printf("launcher: %zu -> %zu bytes in %.2f s\n", dump->size(), z->size(),
              std::chrono::duration<double>(t1 - t0).count());
  return 0;
}
