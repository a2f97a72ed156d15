// Installing the way an update does, timed in the process, for run-install.sh:
//  - one large object (stream-decode into a staging file while hashing, check size and digest, move onto
//    the target), with the job's peak memory; set against `zstd -d` into a file, then `openssl dgst`;
//  - many small files from blocks, four blocks installing at a time, against a plain writer of the same
//    decoded files with the same four threads: per file `openat` of a temporary name, `write`, `close`,
//    `renameat`, beneath one folder handle per folder (each folder made and opened once). Files mostly of
//    1-64 KiB, as a game's many small ones. Neither side flushes. Both sides make the same files from the same seed;
//    only the timed part differs.
//
//   install_bench gen FILE SIZE                   writes SIZE bytes of game-like data (part noise, part text)
//   install_bench install OBJECT SIZE HASH DIR    installs OBJECT as DIR/data/big.pak; prints one line
//   install_bench many ours|base COUNT DIR        writes COUNT small files beneath DIR; prints "seconds S cpu C ..."
//   install_bench gen-many COUNT DIR              writes the same COUNT small files as plain files beneath DIR
//   install_bench plain LIST BLOCKS DIR           the baseline of a whole install from blocks, as a whole process:
//                                                 every content of LIST decoded from the block files in the
//                                                 folder BLOCKS, hashed, checked and written beneath DIR
//                                                 (temporary name, write, rename), four threads taking blocks
//                                                 as they free up. LIST: one "block offset z size hash path"
//                                                 a line, a block's contents together.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "update/install.hpp"
#include "util/crypto.hpp"

namespace {

namespace fs = std::filesystem;

// CPU seconds (user and system) of all the process's threads so far.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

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

// --- many small files --------------------------------------------------------------------------------

constexpr int kThreads = 4;
constexpr size_t kFilesPerFolder = 100;
constexpr size_t kBlockBytes = 4 << 20;  // as the publisher's default block size

struct SmallFile {
  std::string folder;  // "data/gNN/sNNN"
  std::string name;
  std::string bytes;
};

// Runs job(i) for i in [0, n) on kThreads threads, each taking the next index.
template <class F>
void on_threads(size_t n, F job) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < n;) job(i);
    });
  for (auto& t : threads) t.join();
}

// COUNT files sized like a game's many small ones: nine in ten between 1 and 64 KiB (spread evenly over the
// powers of two, so as many of 1-2 KiB as of 32-64 KiB), the rest 64 B to 1 KiB; a third noise (as packed
// textures and sounds), the rest text-like. 100 to a folder, folders ten to a group. Each file is made from
// its own seed, so the set is the same on both sides and is made on all threads.
std::vector<SmallFile> small_files(size_t count) {
  static const char words[] = "sprite texture mesh anim sound map npc item skill quest dialog ";
  std::vector<SmallFile> out(count);
  on_threads(count, [&](size_t i) {
    uint64_t x = 0x9E3779B97F4A7C15ull ^ (i * 0xD1B54A32D192ED03ull + 1);
    auto next = [&] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
    for (int k = 0; k < 4; ++k) next();
    const size_t folder = i / kFilesPerFolder;
    out[i].folder = fmt::format("data/g{:02}/s{:04}", folder % 10, folder);
    out[i].name = fmt::format("f{:06}.bin", i);
    const double u = static_cast<double>(next() % 1'000'000) / 1e6;
    const size_t size = next() % 10 == 0 ? 64 + next() % 960 : static_cast<size_t>(1024.0 * std::exp2(6.0 * u));
    out[i].bytes.resize(size);
    const bool noise = (i % 3) == 0;
    for (auto& c : out[i].bytes) c = noise ? static_cast<char>(next()) : words[(next() >> 20) % (sizeof words - 1)];
  });
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int many_ours(const std::vector<SmallFile>& files, const char* root) {
  // Blocks as a release packs them: each content compressed on its own, one after another.
  struct Block {
    std::string bytes;
    std::vector<vl::BlockGroup> groups;
  };
  std::vector<std::string> packed(files.size());
  std::vector<std::string> hashes(files.size());
  std::atomic<int> bad{0};
  on_threads(files.size(), [&](size_t i) {
    const std::string& raw = files[i].bytes;
    std::string z(ZSTD_compressBound(raw.size()), '\0');
    const size_t n = ZSTD_compress(z.data(), z.size(), raw.data(), raw.size(), 3);
    if (ZSTD_isError(n)) return (void)++bad;
    z.resize(n);
    packed[i] = std::move(z);
    hashes[i] = vl::sha256_hex(raw);
  });
  if (bad != 0) return std::fprintf(stderr, "compress failed\n"), 1;
  std::vector<Block> blocks(1);
  for (size_t i = 0; i < files.size(); ++i) {
    if (blocks.back().bytes.size() >= kBlockBytes) blocks.emplace_back();
    Block& b = blocks.back();
    const SmallFile& f = files[i];
    vl::FileEntry e{f.folder + "/" + f.name, f.bytes.size(), hashes[i], packed[i].size(), std::nullopt, std::nullopt};
    b.groups.push_back(vl::BlockGroup{{std::move(e)}, b.bytes.size()});
    b.bytes.append(packed[i]);
    std::string().swap(packed[i]);
  }

  vl::ProgressCounters counters;
  vl::SharedRecords records;
  std::atomic<size_t> failed{0};
  const double cpu0 = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  auto folder = vl::InstallFolder::open(root);
  if (!folder) return std::fprintf(stderr, "%s\n", folder.error().detail.c_str()), 1;
  on_threads(blocks.size(), [&](size_t i) {
    auto r = vl::install_block_task(**folder, blocks[i].bytes, blocks[i].groups, nullptr, counters, records);
    failed += r ? r->size() : blocks[i].groups.size();
  });
  const double secs = seconds_since(start);
  if (failed != 0 || records.list.size() != files.size())
    return std::fprintf(stderr, "%zu groups failed\n", failed.load()), 1;
  std::printf("seconds %.3f cpu %.3f files %zu blocks %zu\n", secs, cpu_seconds() - cpu0, files.size(), blocks.size());
  return 0;
}

int many_base(const std::vector<SmallFile>& files, const char* root) {
  auto fail = [](const std::string& what) { return std::perror(what.c_str()), 1; };
  const double cpu0 = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  int top = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return fail(root);
  // The folders above the files' own, then each thread makes and opens the files' folders it takes.
  if (::mkdirat(top, "data", 0755) != 0 && errno != EEXIST) return fail("data");
  for (int g = 0; g < 10; ++g) {
    const std::string name = fmt::format("data/g{:02}", g);
    if (::mkdirat(top, name.c_str(), 0755) != 0 && errno != EEXIST) return fail(name);
  }
  const size_t folders = (files.size() + kFilesPerFolder - 1) / kFilesPerFolder;
  std::atomic<int> errors{0};
  on_threads(folders, [&](size_t k) {
    const std::string& path = files[k * kFilesPerFolder].folder;
    if (::mkdirat(top, path.c_str(), 0755) != 0 && errno != EEXIST) return (void)++errors;
    const int dir = ::openat(top, path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return (void)++errors;
    const size_t end = std::min(files.size(), (k + 1) * kFilesPerFolder);
    for (size_t i = k * kFilesPerFolder; i < end; ++i) {
      const std::string tmp = files[i].name + ".tmp";
      const int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) {
        ++errors;
        continue;
      }
      if (::write(fd, files[i].bytes.data(), files[i].bytes.size()) != static_cast<ssize_t>(files[i].bytes.size()))
        ++errors;
      ::close(fd);
      if (::renameat(dir, tmp.c_str(), dir, files[i].name.c_str()) != 0) ++errors;
    }
    ::close(dir);
  });
  ::close(top);
  const double secs = seconds_since(start);
  if (errors != 0) return std::fprintf(stderr, "%d writes failed\n", errors.load()), 1;
  std::printf("seconds %.3f cpu %.3f files %zu folders %zu\n", secs, cpu_seconds() - cpu0, files.size(), folders);
  return 0;
}

int gen_many(size_t count, const char* root) {
  const auto files = small_files(count);
  for (const auto& f : files) {
    const fs::path p = fs::path(root) / f.folder / f.name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
  }
  return 0;
}

// The plain writer of a whole install: no manifest, no HTTP, no cache; what any installer of these files
// must do at the least. Folders are made and opened once each (under a lock, as the first file needs them).
int plain(const char* list, const char* blocks_dir, const char* root) {
  struct Item {
    uint64_t offset, z, size;
    std::string hash, path;
  };
  struct Block {
    std::string name;
    std::vector<Item> items;
  };
  std::vector<Block> blocks;
  {
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream l(line);
      std::string block;
      Item it;
      if (!(l >> block >> it.offset >> it.z >> it.size >> it.hash >> it.path)) continue;
      if (blocks.empty() || blocks.back().name != block) blocks.push_back(Block{block, {}});
      blocks.back().items.push_back(std::move(it));
    }
  }
  const int top = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return std::perror(root), 1;
  std::mutex folders_lock;
  std::map<std::string, int, std::less<>> folders;
  auto folder_of = [&](const std::string& rel) -> int {
    std::lock_guard g(folders_lock);
    if (auto it = folders.find(rel); it != folders.end()) return it->second;
    std::error_code ec;
    fs::create_directories(fs::path(root) / rel, ec);
    const int fd = ::openat(top, rel.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    folders.emplace(rel, fd);
    return fd;
  };
  std::atomic<int> errors{0};
  on_threads(blocks.size(), [&](size_t b) {
    std::string bytes;
    {
      const fs::path p = fs::path(blocks_dir) / blocks[b].name;
      std::error_code ec;
      bytes.resize(fs::file_size(p, ec));
      std::ifstream in(p, std::ios::binary);
      if (ec || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) bytes.clear();
    }
    thread_local ZSTD_DCtx* dctx = ZSTD_createDCtx();
    std::string out;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned md_len = 0;
    for (const Item& it : blocks[b].items) {
      out.resize(it.size);
      const size_t n = it.offset + it.z <= bytes.size()
                           ? ZSTD_decompressDCtx(dctx, out.data(), out.size(), bytes.data() + it.offset, it.z)
                           : 0;
      EVP_Digest(out.data(), out.size(), md, &md_len, EVP_sha256(), nullptr);
      if (ZSTD_isError(n) || n != it.size || vl::to_hex_lower(std::span<const uint8_t>(md, md_len)) != it.hash) {
        ++errors;
        continue;
      }
      const size_t slash = it.path.rfind('/');
      const int dir = slash == std::string::npos ? top : folder_of(it.path.substr(0, slash));
      const std::string name = slash == std::string::npos ? it.path : it.path.substr(slash + 1);
      const std::string tmp = name + ".tmp";
      const int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) {
        ++errors;
        continue;
      }
      if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) ++errors;
      ::close(fd);
      if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) ++errors;
    }
  });
  if (errors != 0) return std::fprintf(stderr, "%d files failed\n", errors.load()), 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "gen" && argc == 4) return gen(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (cmd == "install" && argc == 6) return install(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4], argv[5]);
  if (cmd == "gen-many" && argc == 4) return gen_many(std::strtoull(argv[2], nullptr, 10), argv[3]);
  if (cmd == "plain" && argc == 5) return plain(argv[2], argv[3], argv[4]);
  if (cmd == "many" && argc == 5) {
    const std::string side = argv[2];
    const auto files = small_files(std::strtoull(argv[3], nullptr, 10));
    if (side == "ours") return many_ours(files, argv[4]);
    if (side == "base") return many_base(files, argv[4]);
  }
  std::fprintf(stderr,
               "usage: install_bench gen FILE SIZE\n"
               "       install_bench install OBJECT SIZE HASH DIR\n"
               "       install_bench many ours|base COUNT DIR\n");
  return 2;
}
