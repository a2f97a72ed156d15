// Object and block transfers against the test patch server and its faults: retries and their waits, the
// size check, cancelling, file errors, and the bytes counter after every outcome.
#include <gtest/gtest.h>

#include <httplib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/fake_clock.hpp"
#include "support/patch_server.hpp"
#include "support/publish.hpp"
#include "update/install.hpp"
#include "update/manifest.hpp"
#include "update/transfer.hpp"
#include "update/update_state.hpp"
#include "util/crypto.hpp"

namespace {

using namespace vl;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeClock;
using test::Fault;
using test::PatchServer;

using test::TempDir;

using test::put;
std::string get(const fs::path& p) { return test::get(p, "<missing>"); }

// Bytes zstd cannot shrink, so the object is as large as its content.
std::string noise(size_t size, uint64_t seed) {
  std::string s(size, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

// The waits of the transfers, asked of a fake clock: they pass at once, so the retry sequence shows without
// the seconds it takes.
struct WaitLog {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  size_t from = 0;
  std::vector<std::chrono::milliseconds> waits() {
    std::vector<std::chrono::milliseconds> out;
    auto all = clock->waits_asked();
    for (size_t i = from; i < all.size(); ++i)
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(all[i]));
    return out;
  }
  void clear() { from = clock->waits_asked().size(); }
};

class Transfers : public testing::Test {
 protected:
  void SetUp() override {
    object = noise(700'000, 1);
    h = sha256_hex(object);  // any 64-digit name serves; the transfer does not look inside
    put(server_root / "objects" / h.substr(0, 2) / h, object);
    short_object = noise(50'000, 2);
    short_h = sha256_hex(short_object);
    put(server_root / "objects" / short_h.substr(0, 2) / short_h, short_object);

    auto s = PatchServer::start(server_root.path());
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
    state = make_state();
    counters = std::make_shared<ProgressCounters>();
  }

  // A state with a client of its own: no connection kept from an earlier request. The client's read
  // time-out is the production one unless a test stalls the server on purpose: on a loaded machine a short
  // one would fail attempts the test counts.
  std::shared_ptr<AppState> make_state(std::chrono::milliseconds read_timeout = 30'000ms,
                                       std::shared_ptr<Clock> clk = nullptr) {
    Config c;
    c.patchUrl = server->url();
    auto http = HttpClient::create(HttpSettings{.connect_timeout = 10'000ms, .read_timeout = read_timeout});
    EXPECT_TRUE(http);
    return std::make_shared<AppState>(c, server_root.path(), std::nullopt, *http, *http,
                                      clk ? std::move(clk) : log.clock);
  }

  std::string path_of(const std::string& hash) const { return "/objects/" + hash.substr(0, 2) + "/" + hash; }

  // An object several times the transfer's write buffer, served as `big_h`.
  std::string put_big() {
    std::string big = noise(7'500'000, 5);
    big_h = sha256_hex(big);
    put(server_root / "objects" / big_h.substr(0, 2) / big_h, big);
    return big;
  }

  Result<void> fetch(const fs::path& dest, uint64_t expected = 0, const std::string& hash = "") {
    const std::string& which = hash.empty() ? h : hash;
    if (expected == 0) expected = which == h ? object.size() : short_object.size();
    return run_to_completion(fetch_object(*state, which, dest, counters, expected));
  }

  TempDir server_root, tmp;
  std::unique_ptr<PatchServer> server;
  std::shared_ptr<AppState> state;
  std::shared_ptr<ProgressCounters> counters;
  WaitLog log;
  std::string object, h, short_object, short_h, big_h;
};

TEST_F(Transfers, CleanTransferCountsExactlyTheObject) {
  auto r = fetch(tmp / "obj.zst");
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(get(tmp / "obj.zst"), object);
  EXPECT_EQ(counters->bytes_done.load(), object.size());
  EXPECT_EQ(server->count(path_of(h)), 1u);
  EXPECT_TRUE(log.waits().empty());
}

// A body many times the write buffer, flushed while it still arrives: every byte lands in its place.
TEST_F(Transfers, LargeBodyIsWrittenWhole) {
  const std::string big = put_big();
  auto r = fetch(tmp / "big.zst", big.size(), big_h);
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(get(tmp / "big.zst"), big);
  EXPECT_EQ(counters->bytes_done.load(), big.size());
  EXPECT_TRUE(log.waits().empty());
}

// One bad answer, then a good one: the second attempt succeeds after 1.5 s and the bar ends where a clean
// transfer would, whatever the first attempt had counted.
TEST_F(Transfers, OneFailedAttemptIsRetriedOnce) {
  const std::string p = path_of(h);
  const std::vector<std::pair<const char*, Fault>> faults = {
      {"status 503", Fault::http_status(p, 503, 1)},
      {"status 404", Fault::http_status(p, 404, 1)},
      {"short body, connection closed", Fault::truncate(p, 300'000, 1)},
      {"reset before the answer", Fault::reset_before(p, 1)},
      {"reset inside the body", Fault::reset_after(p, 200'000, 1)},
      // Stalled far longer than the client waits, so only the stalled attempt fails, however slow the machine.
      {"stall after the answer head", Fault::stall(p, 20'000, true, 1)},
  };
  for (const auto& [name, fault] : faults) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(server->set_faults({fault}));
    ASSERT_TRUE(server->clear_log());
    counters->bytes_done = 0;
    log.clear();
    // The client itself silently retries a request whose kept connection died before any answer. The stalled
    // attempt ends at the read time-out; a second of silence still fails no sound attempt on a loaded machine.
    state = make_state(fault.kind == "stall" ? 1000ms : 30'000ms);
    auto r = fetch(tmp / "obj.zst");
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_EQ(get(tmp / "obj.zst"), object);
    EXPECT_EQ(counters->bytes_done.load(), object.size());
    EXPECT_EQ(server->count(p), 2u);
    EXPECT_EQ(log.waits(), std::vector<std::chrono::milliseconds>{1500ms});
  }
}

TEST_F(Transfers, PersistentFailuresEndAfterFourAttempts) {
  const std::vector<std::chrono::milliseconds> waits = {1500ms, 3000ms, 4500ms};
  {
    SCOPED_TRACE("404 every time");
    ASSERT_TRUE(server->set_faults({Fault::http_status(path_of(h), 404)}));
    auto r = fetch(tmp / "obj.zst");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "network");
    EXPECT_EQ(r.error().reason, "http");
    EXPECT_EQ(r.error().http, 404);
    EXPECT_EQ(server->count(path_of(h)), 4u);
    EXPECT_EQ(log.waits(), waits);
  }
  {
    SCOPED_TRACE("answer one byte short of the announced size");
    log.clear();
    counters->bytes_done = 0;
    auto r = fetch(tmp / "short.zst", short_object.size() + 1, short_h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CommandError::make("network", "objeto " + short_h + ": 50000 bytes, esperado 50001"));
    EXPECT_EQ(server->count(path_of(short_h)), 4u);
    EXPECT_EQ(log.waits(), waits);
    EXPECT_EQ(counters->bytes_done.load(), 0u) << "every failed attempt takes its bytes back";
  }
  {
    SCOPED_TRACE("one byte more than announced");
    log.clear();
    auto r = fetch(tmp / "short.zst", short_object.size() - 1, short_h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().detail, "objeto " + short_h + ": 50000 bytes, esperado 49999");
  }
}

TEST_F(Transfers, CancelEndsAtTheNextPieceWithoutRetry) {
  ASSERT_TRUE(server->set_faults({Fault::drip(path_of(h), 4096, 20)}));
  std::atomic<bool> seen{false};
  std::thread canceller([&] {
    while (counters->bytes_done.load() < 20'000) std::this_thread::sleep_for(5ms);
    seen = true;
    update_state(*state).cancel_flag->store(true);
  });
  auto r = fetch(tmp / "obj.zst");
  canceller.join();
  ASSERT_TRUE(seen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::make("cancelled", "cancelado"));
  EXPECT_EQ(counters->bytes_done.load(), 0u);
  EXPECT_EQ(server->count(path_of(h)), 1u);
  EXPECT_TRUE(log.waits().empty());
}

TEST_F(Transfers, FileErrorsEndTheTransferAtOnce) {
  {
    SCOPED_TRACE("full disk");
    auto r = fetch("/dev/full");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "space");
    EXPECT_TRUE(r.error().detail.ends_with("(os error 28): /dev/full")) << r.error().detail;
    EXPECT_EQ(server->count(path_of(h)), 1u);
    EXPECT_EQ(counters->bytes_done.load(), 0u);
  }
  {
    // Its first buffers are flushed while the body still arrives: their failure ends the transfer too.
    SCOPED_TRACE("full disk, a body of many write buffers");
    const std::string big = put_big();
    auto r = fetch("/dev/full", big.size(), big_h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "space");
    EXPECT_EQ(server->count(path_of(big_h)), 1u);
    EXPECT_EQ(counters->bytes_done.load(), 0u);
  }
  {
    SCOPED_TRACE("destination folder missing");
    ASSERT_TRUE(server->clear_log());
    auto r = fetch(tmp / "no-folder" / "obj.zst");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "io");
    EXPECT_EQ(server->count(path_of(h)), 0u);
  }
  EXPECT_TRUE(log.waits().empty());
}

// A server that sends more than the object: the announced size padded to 64 MiB, or a chunked body with no
// length at all. Each attempt must end at the first byte past the expected size, so no answer is ever
// sent to its end, and nothing of a failed attempt stays on disk.
TEST_F(Transfers, LongerBodiesStopAtTheFirstExtraByte) {
  constexpr size_t kPadded = 64u << 20;
  const std::string small = noise(5000, 4);
  std::atomic<int> finished{0};
  httplib::Server srv;
  auto provide = [&](size_t offset, size_t length, httplib::DataSink& sink) {
    std::string piece = offset < small.size() ? small.substr(offset, std::min(length, small.size() - offset))
                                              : std::string(std::min<size_t>(length, 64 * 1024), '\0');
    if (offset + piece.size() > kPadded) piece.resize(kPadded - offset);
    if (!sink.write(piece.data(), piece.size())) return false;
    if (offset + piece.size() == kPadded) {
      ++finished;
      if (sink.done) sink.done();  // the chunked answer ends here; the sized one ends by its length
    }
    return true;
  };
  srv.Get("/padded", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content_provider(kPadded, "application/octet-stream", provide);
  });
  srv.Get("/endless", [&](const httplib::Request&, httplib::Response& r) {
    auto offset = std::make_shared<size_t>(0);
    r.set_chunked_content_provider("application/octet-stream", [&, offset](size_t, httplib::DataSink& sink) {
      const size_t before = *offset;
      *offset += std::min<size_t>(64 * 1024, before < small.size() ? small.size() - before : 64 * 1024);
      return provide(before, *offset - before, sink);
    });
  });
  const int port = srv.bind_to_any_port("127.0.0.1");
  std::thread t([&] { srv.listen_after_bind(); });

  for (const char* path : {"/padded", "/endless"}) {
    SCOPED_TRACE(path);
    log.clear();
    counters->bytes_done = 0;
    const fs::path dest = tmp / "padded.zst";
    auto r = run_to_completion(download_with_retry(*state, "http://127.0.0.1:" + std::to_string(port) + path, "x", dest,
                                                   counters, small.size()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "network");
    EXPECT_TRUE(r.error().detail.starts_with("objeto x: ")) << r.error().detail;
    EXPECT_TRUE(r.error().detail.ends_with(" bytes, esperado 5000")) << r.error().detail;
    EXPECT_EQ(log.waits().size(), 3u) << "retried like any size mismatch";
    EXPECT_EQ(counters->bytes_done.load(), 0u);
    EXPECT_FALSE(fs::exists(dest)) << "a failed download is not kept";
  }
  srv.stop();
  t.join();
  EXPECT_EQ(finished.load(), 0) << "an answer longer than the object was read to its end";
}

// A size mismatch of a well-formed answer also leaves no file behind.
TEST_F(Transfers, ShortBodyLeavesNoFile) {
  auto r = fetch(tmp / "short.zst", short_object.size() + 1, short_h);
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(tmp / "short.zst"));
}

// The production wait is a runtime timer of 1.5 s before the second attempt.
TEST_F(Transfers, RealWaitBeforeTheSecondAttempt) {
  ASSERT_TRUE(server->set_faults({Fault::http_status(path_of(h), 500, 1)}));
  state = make_state(30'000ms, system_clock());
  auto start = std::chrono::steady_clock::now();
  auto r = run_to_completion(fetch_object(*state, h, tmp / "obj.zst", counters, object.size()));
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(server->count(path_of(h)), 2u);
}

TEST_F(Transfers, BlockAddressAndLabel) {
  std::string block = noise(10'000, 3);
  std::string bh = sha256_hex(block);
  put(server_root / "objects" / "blocos" / bh, block);
  auto r = run_to_completion(download_with_retry(*state, block_url(state->config.patchUrl, bh), bh,
                                                 tmp / ("bloco-" + bh + ".vlb"), counters, block.size() + 5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "objeto " + bh + ": 10000 bytes, esperado 10005");
  EXPECT_EQ(server->count("/objects/blocos/" + bh), 4u);
}

// A release made by the publisher and served by the patch server installs through both roads: whole
// blocks, and single objects (also for contents that live in a block, as the fallback fetches them).
TEST(PublishedRelease, InstallsThroughBlocksAndObjects) {
  TempDir game, game2, tmp, work;
  const std::vector<test::GeneratedFile> tree = {
      {"system/Game.exe", 900'000, 1, false},  // too large for a block
      {"data/a.txt", 20'000, 2, true},        {"data/b.bin", 30'000, 3, false},
      {"data/copy/a.txt", 20'000, 2, true},  // the same content as data/a.txt
      {"maps/m1.map", 45'000, 4, true},       {"maps/m2.map", 1, 5, false},
  };
  ASSERT_TRUE(test::make_tree(work / "src", tree));
  test::ServedRelease release;
  ASSERT_TRUE(release.make_release_key(work.path()));
  auto served = release.publish_and_serve({.block_max_bytes = 60'000});
  ASSERT_TRUE(served) << served.error();

  std::string body = get(work / "out/manifest.vl");
  auto message = verify_manifest(release.key->public_key, body);
  ASSERT_TRUE(message) << message.error().detail;
  auto parsed = parse_manifest(*message);
  ASSERT_TRUE(parsed) << parsed.error().detail;
  auto m = validate_manifest(std::move(*parsed));
  ASSERT_TRUE(m) << m.error().detail;
  ASSERT_FALSE(m->blocos.empty());

  auto state_ptr = release.state_for(game.path());
  AppState& state = *state_ptr;
  auto counters = std::make_shared<ProgressCounters>();

  // Content groups in manifest order; each goes to its block when its first entry has one.
  std::vector<ContentGroup> groups;
  for (const auto& e : m->files) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g[0].h == e.h; });
    if (it == groups.end())
      groups.push_back({e});
    else
      it->push_back(e);
  }
  std::map<uint32_t, std::vector<BlockGroup>> by_block;
  std::vector<ContentGroup> objects;
  for (const auto& g : groups) {
    if (g[0].b)
      by_block[g[0].b->index].push_back({g, g[0].b->offset});
    else
      objects.push_back(g);
  }
  ASSERT_FALSE(objects.empty());

  uint64_t expected_bytes = 0;
  SharedRecords records;
  for (const auto& [index, bgs] : by_block) {
    const Bloco& b = m->blocos[index];
    fs::path file = tmp / ("bloco-" + b.h + ".vlb");
    auto r =
        run_to_completion(download_with_retry(state, block_url(state.config.patchUrl, b.h), b.h, file, counters, b.z));
    ASSERT_TRUE(r) << r.error().detail;
    expected_bytes += b.z;
    std::string bytes = get(file);
    ASSERT_EQ(sha256_hex(bytes), b.h);
    auto failed = install_block_task(game.path(), bytes, bgs, update_state(state).cancel_flag, *counters, records);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->empty());
  }
  for (const auto& g : objects) {
    fs::path file = tmp / (g[0].h.hex() + ".zst");
    auto r = run_to_completion(fetch_object(state, g[0].h.hex(), file, counters, g[0].z));
    ASSERT_TRUE(r) << r.error().detail;
    expected_bytes += g[0].z;
    auto recs = install_object_task(game.path(), file, g);
    ASSERT_TRUE(recs) << recs.error().detail;
    records.append(std::move(*recs));
  }
  EXPECT_EQ(counters->bytes_done.load(), expected_bytes);
  EXPECT_EQ(records.list.size(), tree.size());

  // Every content, block members included, also comes as a single object.
  for (const auto& g : groups) {
    fs::path file = tmp / (g[0].h.hex() + ".zst");
    auto r = run_to_completion(fetch_object(state, g[0].h.hex(), file, counters, g[0].z));
    ASSERT_TRUE(r) << g[0].p << ": " << r.error().detail;
    auto recs = install_object_task(game2.path(), file, g);
    ASSERT_TRUE(recs) << recs.error().detail;
  }

  for (const auto& f : tree) {
    std::string want = get(work / "src" / f.path);
    EXPECT_EQ(get(game / f.path), want) << f.path;
    EXPECT_EQ(get(game2 / f.path), want) << f.path;
  }
}

}  // namespace
