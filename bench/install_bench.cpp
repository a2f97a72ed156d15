// Installing one large object the way an update does (stream-decode into a staging file while hashing,
// check size and digest, move onto the target), timed, with the job's peak memory. run-install.sh sets it
// against `zstd -d` into a file followed by `openssl dgst -sha256` of that file.
//
//   install_bench gen FILE SIZE                   writes SIZE bytes of game-like data (part noise, part text)
//   install_bench install OBJECT SIZE HASH DIR    installs OBJECT as DIR/data/big.pak; prints one line
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "update/install.hpp"

namespace {

namespace fs = std::filesystem;

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int gen(const char* file, uint64_t size) {
  std::FILE* f = std::fopen(file, "wb");
  if (!f) return std::perror(file), 1;
  static const char words[] = "sprite texture mesh anim sound map npc item skill quest dialog ";
  std::vector<char> chunk(65536);
  uint64_t x = 0x243F6A8885A308D3ull;
  for (uint64_t done = 0, n = 0; done < size; ++n) {
    // Alternating incompressible and repetitive stretches, roughly like packed game assets.
    bool noise = (n % 3) == 0;
    for (auto& c : chunk) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = noise ? static_cast<char>(x) : words[(x >> 20) % (sizeof words - 1)];
    }
    size_t len = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - done));
    if (std::fwrite(chunk.data(), 1, len, f) != len) return std::perror(file), 1;
    done += len;
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

int install(const char* object, uint64_t size, const char* hash, const char* dir) {
  long before = peak_rss_kib();
  vl::FileEntry e{"data/big.pak", size, hash, fs::file_size(object), std::nullopt, std::nullopt};
  auto start = std::chrono::steady_clock::now();
  auto r = vl::install_object_task(dir, object, {e});
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    std::fprintf(stderr, "install failed: %s: %s\n", r.error().code.c_str(), r.error().detail.c_str());
    return 1;
  }
  long after = peak_rss_kib();
  std::printf("seconds=%.3f peak_rss_kib=%ld rss_before_job_kib=%ld job_peak_kib=%ld mib_per_s=%.1f\n", secs, after,
              before, after - before, static_cast<double>(size) / (1024.0 * 1024.0) / secs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "gen" && argc == 4) return gen(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (cmd == "install" && argc == 6) return install(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4], argv[5]);
  std::fprintf(stderr,
               "usage: install_bench gen FILE SIZE\n"
               "       install_bench install OBJECT SIZE HASH DIR\n");
  return 2;
}
