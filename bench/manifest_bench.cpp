// Manifest benchmarks on a signed 100,000-file release description.
//   manifest_bench gen DIR         writes DIR/manifest.vl (signed body), DIR/manifest.json (the message)
//                                  and DIR/key.txt (base64 public key)
//   manifest_bench ours DIR        verify + parse + validate, and each step alone (best of 5)
//   manifest_bench nlohmann DIR    the same message read by nlohmann-json: DOM only, and into Manifest
// Timings go to stdout as "name seconds detail".
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "platform/pages.hpp"
#include "update/manifest.hpp"
#include "util/crypto.hpp"

#ifdef VL_BENCH_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace fs = std::filesystem;
using namespace vl;

namespace {

using Clock = std::chrono::steady_clock;

// Reads the whole file as bytes into a string; a missing or unreadable file gives an empty string,
// because the stream simply yields nothing.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The first run is what a launcher process sees (its heap still growing); the best of the rest is the
// steady figure.
double first_run = 0;

// Runs fn n times and returns the shortest wall time in seconds, recording the first run's time in
// first_run. Any failing run ends the process with status 1, so no timing is printed for a step
// that did not succeed. With n of 0 it returns 1e9 and leaves first_run unchanged.
double best_of(int n, const std::function<bool()>& fn) {
  double best = 1e9;
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    if (!fn()) {
      std::fprintf(stderr, "step failed\n");
      std::exit(1);
    }
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    // first_run is overwritten by every call, so a caller that wants it must read it before the
    // next best_of.
    if (i == 0) first_run = took;
    best = std::min(best, took);
  }
  return best;
}

// Builds the description deterministically, so every run sees the same one. It has 500 blocks of 4
// MiB each, and files spread over 500 folders by index modulo 500, with sizes growing linearly:
// file 2 has size 1074 and stored size 622.
Manifest make_manifest(size_t files) {
  Manifest m;
  m.format = 1;
  m.seq = 1234;
  m.version = "5.4.3";
  m.created = "2024-01-01T00:00:00Z";
  for (size_t b = 0; b < 500; ++b) m.blocos.push_back({sha256_hex(fmt::format("bloco {}", b)), 4u << 20});
  for (size_t i = 0; i < files; ++i) {
    FileEntry e{fmt::format("data/pasta{:03}/arquivo_{:06}.pak", i % 500, i),
                1000 + i * 37,
                sha256_hex(fmt::format("file {}", i)),
                600 + i * 11,
                std::nullopt,
                std::nullopt};
    // Every tenth file carries a pk value and every third a block reference, so the parser meets
    // both optional fields present and absent; file 3, for example, points at block 3, offset 303.
    if (i % 10 == 0) e.pk = "hd";
    if (i % 3 == 0) e.b = BlockRef{static_cast<uint32_t>(i % 500), (i * 101) % 1000000};
    m.files.push_back(std::move(e));
  }
  m.game = GameCfg{"system/Game.exe", {"VLM7Q2K9XA"}};
  return m;
}

#ifdef VL_BENCH_NLOHMANN
// Maps one element of files, with keys p, s, h and z, into a FileEntry; at() throws on a missing
// key. pk is taken only when it is a string, and b only when it is an array, whose first two
// elements give the block index and the offset.
FileEntry entry_from(const nlohmann::json& j) {
  FileEntry e{j.at("p").get<std::string>(),
              j.at("s").get<uint64_t>(),
              j.at("h").get<std::string>(),
              j.at("z").get<uint64_t>(),
              std::nullopt,
              std::nullopt};
  if (auto it = j.find("pk"); it != j.end() && it->is_string()) e.pk = it->get<std::string>();
  if (auto it = j.find("b"); it != j.end() && it->is_array())
    e.b = BlockRef{(*it)[0].get<uint32_t>(), (*it)[1].get<uint64_t>()};
  return e;
}
#endif

int usage() {
  std::fprintf(stderr, "usage: manifest_bench gen|ours|nlohmann DIR\n");
  return 2;
}

}  // namespace

// gen writes the files that ours and nlohmann later read from the same DIR, so gen must run first.
int main(int argc, char** argv) {
  if (argc != 3) return usage();
  // As the launcher's start-up sets it.
  platform::use_mapped_big_buffers();
  const std::string mode = argv[1];
  const fs::path dir = argv[2];

  if (mode == "gen") {
    fs::create_directories(dir);
    // The signature covers exactly these message bytes. manifest.vl holds the base64 signature, a
    // newline, then the message; manifest.json repeats the message alone, so the parse-only
    // timings skip verification.
    const std::string message = json::to_text(make_manifest(100'000));
    auto kp = ed25519_generate().value();
    auto sig = ed25519_sign(kp.seed,
                            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(message.data()), message.size()))
                   .value();
    std::ofstream(dir / "manifest.vl", std::ios::binary) << base64_encode(sig) << "\n" << message;
    std::ofstream(dir / "manifest.json", std::ios::binary) << message;
    std::ofstream(dir / "key.txt") << base64_encode(kp.public_key);
    std::printf("generated %.1f MiB message\n", message.size() / 1048576.0);
    return 0;
  }

  const std::string body = slurp(dir / "manifest.vl");
  const std::string message = slurp(dir / "manifest.json");
  const std::string key = slurp(dir / "key.txt");
  const double mib = message.size() / 1048576.0;

  if (mode == "ours") {
    // Verify, parse and validate run in sequence on the signed body, and the run fails if any step
    // fails. The separate verify and parse timings follow, the parse one on the unsigned message.
    const double all = best_of(5, [&] {
      auto msg = verify_manifest(key, body);
      if (!msg) return false;
      auto m = parse_manifest(*msg);
      if (!m) return false;
      return validate_manifest(std::move(*m)).has_value();
    });
    // Saved here because the next best_of calls overwrite first_run.
    const double all_first = first_run;
    const double verify = best_of(5, [&] { return verify_manifest(key, body).has_value(); });
    const double parse = best_of(5, [&] { return parse_manifest(message).has_value(); });
    std::printf("ours-verify-parse-validate %.3f %.1f MiB (first run in the process %.3f)\n", all, mib, all_first);
    std::printf("ours-verify %.3f\n", verify);
    std::printf("ours-parse %.3f %.1f MiB/s\n", parse, mib / parse);
    return 0;
  }
#ifdef VL_BENCH_NLOHMANN
  if (mode == "nlohmann") {
    const double dom = best_of(5, [&] { return !nlohmann::json::parse(message).is_discarded(); });
    // Fills only format, seq, version, files and blocos, and succeeds only when all 100,000 files
    // were read.
    const double typed = best_of(5, [&] {
      auto j = nlohmann::json::parse(message);
      Manifest m;
      m.format = j.at("format").get<uint32_t>();
      m.seq = j.at("seq").get<uint64_t>();
      m.version = j.at("version").get<std::string>();
      for (const auto& f : j.at("files")) m.files.push_back(entry_from(f));
      for (const auto& b : j.at("blocos"))
        m.blocos.push_back({b.at("h").get<std::string>(), b.at("z").get<uint64_t>()});
      return m.files.size() == 100'000;
    });
    std::printf("nlohmann-dom %.3f %.1f MiB/s\n", dom, mib / dom);
    std::printf("nlohmann-into-records %.3f %.1f MiB/s\n", typed, mib / typed);
    return 0;
  }
#endif
  // Reached for any other mode, including nlohmann when the program is built without
  // VL_BENCH_NLOHMANN.
  return usage();
}
