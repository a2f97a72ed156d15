// Folder scan benchmarks.
//   scan_bench gen-big DIR         2 GiB in 256 files of 8 MiB
//   scan_bench gen-many DIR        100,000 files of 1 KiB in 100 folders
//   scan_bench hash DIR            hash scan of every file (4 jobs, the check's own code path)
//   scan_bench quick DIR           quick check of every file against a cache that describes them all, the
//                                  files looked at by the check itself (one run: the first in a fresh
//                                  process is what a user pays)
//   scan_bench walk DIR            the baseline for it: the same paths, one plain fstatat each (no links
//                                  followed), on four threads taking chunks of 512 paths as they free up
// Timings go to stdout as "name seconds detail".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/pages.hpp"
#include "update/scan.hpp"

namespace fs = std::filesystem;
using namespace vl;

namespace {

using Steady = std::chrono::steady_clock;
double secs(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds of every thread of the process so far (user and system): less swayed by a busy machine.
double cpu_secs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

void write_random(const fs::path& p, size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string buf(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint64_t v = rng();
    std::memcpy(buf.data() + i, &v, 8);
  }
  std::ofstream(p, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(buf.size()));
}

// Every regular file under dir, as manifest entries with the right sizes (the hash is a placeholder:
// the scan still reads and hashes every byte). An installed game folder's launcher data is no game file.
std::vector<FileEntry> entries_of(const fs::path& dir) {
  std::vector<FileEntry> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), dir).generic_string();
    if (rel.starts_with("user/launcher/")) continue;
    out.push_back(FileEntry{std::move(rel), e.file_size(), std::string(64, '0'), 1, std::nullopt, std::nullopt});
  }
  // In path order, as the publisher lists a release's files.
  std::sort(out.begin(), out.end(), [](const FileEntry& a, const FileEntry& b) { return a.p < b.p; });
  return out;
}

int usage() {
  std::fprintf(stderr, "usage: scan_bench gen-big|gen-many|hash|quick|walk DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  // As the launcher's start-up sets it.
  platform::use_mapped_big_buffers();
  const std::string mode = argv[1];
  const fs::path dir = argv[2];

  if (mode == "gen-big") {
    fs::create_directories(dir);
    for (int i = 0; i < 256; ++i) write_random(dir / fmt::format("big-{:03}.pak", i), 8 << 20, i);
    return 0;
  }
  if (mode == "gen-many") {
    for (int d = 0; d < 100; ++d) {
      fs::create_directories(dir / fmt::format("d{:02}", d));
      for (int f = 0; f < 1000; ++f) write_random(dir / fmt::format("d{:02}/f{:04}.bin", d, f), 1024, d * 1000 + f);
    }
    return 0;
  }

  std::vector<FileEntry> entries = entries_of(dir);
  uint64_t bytes = 0;
  for (const auto& e : entries) bytes += e.s;

  if (mode == "hash") {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto t0 = Steady::now();
    auto r = run_to_completion(scan_folder(nullptr, dir, entries, {}, true, cancel));
    const double s = secs(Steady::now() - t0);
    if (!r) {
      std::fprintf(stderr, "scan failed: %s\n", r.error().detail.c_str());
      return 1;
    }
    std::printf("hash-scan %.3f %zu files, %.2f GiB, %.2f GiB/s\n", s, entries.size(), bytes / 1073741824.0,
                bytes / 1073741824.0 / s);
    return 0;
  }
  if (mode == "quick") {
    // A cache that describes every file as it is now: the quick check decides all of them from metadata.
    std::vector<HashCache::Item> items;
    for (const auto& e : entries)
      items.push_back(HashCache::Item{e.p, CacheEntry{e.s, mtime_ns(fs::last_write_time(dir / e.p)), {}}});
    HashCache cache;
    cache.assign_all(std::move(items));
    // The check builds the cache's lookup table in the background while the manifest is fetched (and
    // looks at the files there too; here they are looked at by the quick check itself, as a check whose
    // looking was cut short does): only the pass over the entries is on its critical path.
    KnownFiles known(std::move(cache));
    const double cpu0 = cpu_secs();
    const auto t0 = Steady::now();
    auto r = quick_check_task(dir, entries, std::move(known), false);
    const double s = secs(Steady::now() - t0);
    if (!r || !r->jobs.empty() || !r->to_fetch.empty()) {
      std::fprintf(stderr, "quick check did not decide every file from the cache\n");
      return 1;
    }
    std::printf("quick-check %.3f %zu files, %.2f us/file, cpu %.3f s\n", s, entries.size(), s * 1e6 / entries.size(),
                cpu_secs() - cpu0);
    return 0;
  }
  if (mode == "walk") {
    const double cpu0 = cpu_secs();
    const auto t0 = Steady::now();
    const int root = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return std::perror(dir.c_str()), 1;
    constexpr size_t kThreads = 4;
    std::atomic<size_t> same{0};
    constexpr size_t kChunk = 512;
    std::atomic<size_t> next{0};
    auto slice = [&](size_t) {
      size_t n = 0;
      struct stat st {};
      for (size_t c; (c = next.fetch_add(kChunk)) < entries.size();)
        for (size_t i = c; i < std::min(entries.size(), c + kChunk); ++i)
          if (::fstatat(root, entries[i].p.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
              static_cast<uint64_t>(st.st_size) == entries[i].s)
            ++n;
      same += n;
    };
    {
      std::vector<std::jthread> helpers;
      for (size_t k = 1; k < kThreads; ++k) helpers.emplace_back(slice, k);
      slice(0);
    }
    ::close(root);
    const double s = secs(Steady::now() - t0);
    if (same != entries.size())
      return std::fprintf(stderr, "walk: %zu of %zu files as listed\n", same.load(), entries.size()), 1;
    std::printf("fstatat-walk %.3f %zu files, %.2f us/file, cpu %.3f s\n", s, entries.size(), s * 1e6 / entries.size(),
                cpu_secs() - cpu0);
    return 0;
  }
  return usage();
}
