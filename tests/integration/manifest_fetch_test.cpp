// The manifest fetch against the test patch server: a release made by vl-publish, proved and read the
// way check does it, and every retry rule against the server's faults. Waits are shortened through the
// fetch's timing; everything else is the production path.
#include "update/manifest_fetch.hpp"

#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/pages.hpp"
#include "support/fake_clock.hpp"
#include "support/patch_server.hpp"
#include "support/publish.hpp"
#include "support/recording_app.hpp"
#include "update/manifest.hpp"
#include "update/progress.hpp"

namespace vl {
// Google Test finds this by argument-dependent lookup in CommandError's namespace and uses it to
// print errors through error_to_value when an EXPECT_EQ on them fails.
void PrintTo(const CommandError& e, std::ostream* os) { *os << error_to_value(e); }
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Fault;

using vl::test::RecordingApp;

// The progress events the fetch sent, oldest first.
std::vector<ProgressEvent> progress_of(const RecordingApp& app) {
  std::vector<ProgressEvent> out;
  // value() stops the test on a progress payload that does not read as a ProgressEvent, rather
  // than dropping it.
  for (const auto& payload : app.payloads("progress")) out.push_back(json::from_text<ProgressEvent>(payload).value());
  return out;
}

// The first field is the whole-request limit and the second the mark past which a time-out is
// final, as ALateTimeOutIsFinalAnEarlyOneIsRetried uses them.
constexpr ManifestFetchTiming kFast{10'000ms, 9'500ms};

// One signed release, its server and a raw server are built once for the whole suite; SetUp clears
// faults and request logs before each test, so request counts start from zero.
class ManifestFetch : public ::testing::Test {
 protected:
  static inline fs::path dir;
  static inline test::ServedRelease release;
  static inline std::unique_ptr<test::PatchServer> raw_server;  // bodies written by the tests
  // Holds the first failure of suite set-up; each step that fails records it and returns, leaving
  // the servers null for SetUp to report in every test.
  static inline std::string start_error;

  static void SetUpTestSuite() {
    // As the launcher's start-up sets it: the body's buffer takes its memory in huge pages where it can.
    platform::use_mapped_big_buffers();
    // The process id in the folder name keeps concurrent runs apart; remove_all clears any
    // leftover folder first.
    dir = fs::temp_directory_path() / ("vl-manifest-fetch-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "raw");
    if (!release.make_release_key(dir)) {
      start_error = "vl-publish keygen failed";
      return;
    }
    // Two files plus forty small ones: the 42 entries FetchesAReleaseThatProvesAndReads expects in
    // the manifest.
    std::vector<test::GeneratedFile> files = {{"system/Game.exe", 30000, 1}, {"data/a.pak", 200000, 2}};
    for (int i = 0; i < 40; ++i) files.push_back({"data/small/" + std::to_string(i) + ".bin", 500, 100u + i, true});
    test::make_tree(dir / "game", files);
    auto served =
        release.publish_and_serve({.from = dir / "game", .version = "3.0", .seq = 7, .block_max_bytes = 4096});
    if (!served) {
      start_error = served.error();
      return;
    }
    // Serves dir/raw as files, where BodyIsBoundedAt64MiB writes manifest.vl itself.
    auto r = test::PatchServer::start(dir / "raw");
    if (r)
      raw_server = std::move(*r);
    else
      start_error = r.error();
  }

  static void TearDownTestSuite() {
    // Both servers stop before their folder is removed.
    release.server.reset();
    raw_server.reset();
    fs::remove_all(dir);
  }

  void SetUp() override {
    ASSERT_TRUE(release.server && raw_server) << start_error;
    ASSERT_TRUE(release.server->clear_faults());
    ASSERT_TRUE(release.server->clear_log());
  }

  // The waits between attempts pass at once on a fake clock unless a test hands in another one.
  static std::shared_ptr<AppState> state_for(const std::string& patch_url,
                                             std::chrono::milliseconds read_timeout = 5000ms,
                                             std::shared_ptr<Clock> clock = std::make_shared<test::FakeClock>()) {
    Config c;
    c.patchUrl = patch_url;
    // An empty key is passed when key generation failed; SetUp stops such tests before any fetch.
    c.publicKey = release.key ? release.key->public_key : "";
    HttpSettings plain;
    // The connect limit is at least 2 s and never below the read limit: 5000ms gives 5000ms, 60s
    // gives 60s.
    plain.connect_timeout = std::max<std::chrono::milliseconds>(2000ms, read_timeout);
    plain.read_timeout = read_timeout;
    HttpSettings list = plain;
    // The second client, which decompresses, is handed to AppState as its list client.
    list.decompress = true;
    return std::make_shared<AppState>(c, dir, std::nullopt, HttpClient::create(plain).value(),
                                      HttpClient::create(list).value(), std::move(clock));
  }

  // Runs the fetch coroutine to its end from an ordinary test thread: a wrapper task stores its
  // result in a promise that this thread waits on.
  static ManifestFetchResult fetch(std::shared_ptr<AppState> st, std::shared_ptr<AppHandle> app,
                                   ManifestFetchTiming timing = kFast) {
    std::promise<ManifestFetchResult> p;
    // The lambda captures nothing and takes the promise and the task as parameters, which the
    // coroutine keeps in its own frame; captures would live in the temporary lambda, gone once
    // spawn returns.
    spawn([](std::promise<ManifestFetchResult>* out, Task<ManifestFetchResult> t) -> Task<void> {
      out->set_value(co_await std::move(t));
    }(&p, fetch_manifest(std::move(st), std::move(app), timing)));
    auto f = p.get_future();
    // A hang guard only: it must stand above the longest whole-request limit a test gives (kPatient).
    EXPECT_EQ(f.wait_for(300s), std::future_status::ready);
    return f.get();
  }
};

// The body is checked as check does it: signature verified with the configured public key, then
// parsed and validated, with a single request made.
TEST_F(ManifestFetch, FetchesAReleaseThatProvesAndReads) {
  auto app = std::make_shared<RecordingApp>();
  auto st = state_for(release.server->url());
  auto body = fetch(st, app);
  ASSERT_TRUE(body) << error_to_value(body.error().error);
  auto message = verify_manifest(st->config.publicKey, *body);
  ASSERT_TRUE(message) << message.error().detail;
  auto m = parse_manifest(*message);
  ASSERT_TRUE(m) << m.error().detail;
  auto v = validate_manifest(std::move(*m));
  ASSERT_TRUE(v) << v.error().detail;
  EXPECT_EQ(v->seq, 7u);
  EXPECT_EQ(v->version, "3.0");
  EXPECT_EQ(v->files.size(), 42u);
  EXPECT_FALSE(v->blocos.empty());
  EXPECT_EQ(release.server->count("/manifest.vl"), 1u);

  auto events = progress_of(*app);
  ASSERT_FALSE(events.empty());
  // The first event marks attempt 1 of 3 with nothing received yet.
  EXPECT_EQ(events[0], (ProgressEvent{"manifest", 0, 0, 1, 3, 0.0, std::nullopt}));
}

TEST_F(ManifestFetch, RetriesOnlyWhatCanGetBetter) {
  struct Case {
    std::string name;
    Fault fault;
    uint32_t attempts;  // requests the server sees
    bool ok;
    std::string reason;  // of the final error
  };
  // 404 and 400 end after one request; 5xx, 408, 429, resets and cut bodies use all three
  // attempts, and faults with a count of uses let a later attempt succeed.
  const std::vector<Case> cases = {
      {"404 is final", Fault::http_status("/manifest.vl", 404), 1, false, "http"},
      {"400 is final", Fault::http_status("/manifest.vl", 400), 1, false, "http"},
      {"500 is retried", Fault::http_status("/manifest.vl", 500), 3, false, "http"},
      {"408 is retried", Fault::http_status("/manifest.vl", 408), 3, false, "http"},
      {"429 is retried", Fault::http_status("/manifest.vl", 429), 3, false, "http"},
      {"503 twice, then the body", Fault::http_status("/manifest.vl", 503, 2), 3, true, ""},
      {"reset before the answer", Fault::reset_before("/manifest.vl"), 3, false, "bloqueado"},
      {"reset once", Fault::reset_before("/manifest.vl", 1), 2, true, ""},
      {"reset inside the body", Fault::reset_after("/manifest.vl", 100), 3, false, "interrompido"},
      {"short body", Fault::truncate("/manifest.vl", 100), 3, false, "interrompido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(release.server->set_faults({c.fault}));
    ASSERT_TRUE(release.server->clear_log());
    auto r = fetch(state_for(release.server->url()), std::make_shared<RecordingApp>());
    EXPECT_EQ(release.server->count("/manifest.vl"), c.attempts);
    EXPECT_EQ(r.has_value(), c.ok);
    // Successes and cases expected to succeed have no failure to inspect.
    if (r || c.ok) continue;
    const ManifestFetchFailure& f = r.error();
    EXPECT_EQ(f.attempt, c.attempts);
    EXPECT_EQ(f.error.code, "network");
    EXPECT_EQ(f.error.reason, c.reason) << error_to_value(f.error);
    // A loose bound only, as the waits between attempts pass on a fake clock.
    EXPECT_LE(f.elapsed_ms, 3'600'000u);
    // A body cut after 100 bytes reports those 100; a failure before the body reports 0.
    if (c.reason == "interrompido")
      EXPECT_EQ(f.bytes, 100u);
    else
      EXPECT_EQ(f.bytes, 0u);
  }
}

TEST_F(ManifestFetch, StatusFailureNamesTheStatusAndThePatchUrl) {
  ASSERT_TRUE(release.server->set_faults({Fault::http_status("/manifest.vl", 404)}));
  auto r = fetch(state_for(release.server->url()), nullptr);
  ASSERT_FALSE(r);
  // The detail joins url() and "manifest.vl" with nothing between, and the error keeps the reason
  // and the status as separate fields.
  CommandError want = CommandError::make("network", "HTTP 404 Not Found em " + release.server->url() + "manifest.vl");
  want.reason = "http";
  want.http = 404;
  EXPECT_EQ(r.error().error, want);

  // 599 has no standard reason phrase, so the detail shows a placeholder text, and as a 5xx it is
  // still retried.
  ASSERT_TRUE(release.server->set_faults({Fault::http_status("/manifest.vl", 599)}));
  auto odd = fetch(state_for(release.server->url()), nullptr);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().error.detail, "HTTP 599 <unknown status code> em " + release.server->url() + "manifest.vl");
  EXPECT_EQ(odd.error().attempt, 3u);  // 5xx: retried
}

TEST_F(ManifestFetch, WaitsTwoThenFiveBetweenAttempts) {
  ASSERT_TRUE(release.server->set_faults({Fault::http_status("/manifest.vl", 503)}));
  auto app = std::make_shared<RecordingApp>();
  auto clock = std::make_shared<test::FakeClock>();
  auto r = fetch(state_for(release.server->url(), 5000ms, clock), app);
  ASSERT_FALSE(r);
  // Three attempts mean two waits: 2 s after the first, 5 s after the second.
  EXPECT_EQ(clock->waits_asked(), (std::vector<std::chrono::nanoseconds>{2000ms, 5000ms}));
  // 2000 + 5000 = 7000 ms on the fake clock, which advances only by the waits asked of it.
  EXPECT_EQ(r.error().elapsed_ms, 7000u) << "the elapsed time is the clock's";
  // One "manifest" event at the start of each attempt, numbered 1 to 3.
  std::vector<uint64_t> attempts;
  // filesDone carries the attempt number in a "manifest" event.
  for (const auto& e : progress_of(*app)) attempts.push_back(e.filesDone);
  EXPECT_EQ(attempts, (std::vector<uint64_t>{1, 2, 3}));
}

TEST_F(ManifestFetch, ALateTimeOutIsFinalAnEarlyOneIsRetried) {
  // Each request stalls for 3000ms, longer than both whole-request limits below, so every attempt
  // ends in a time-out.
  ASSERT_TRUE(release.server->set_faults({Fault::stall("/manifest.vl", 3000, false)}));
  // The whole-request limit ends each attempt; past the "final" mark it is not retried.
  auto late = fetch(state_for(release.server->url()), nullptr, ManifestFetchTiming{300ms, 250ms});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().error.reason, "tempo") << error_to_value(late.error().error);
  EXPECT_EQ(late.error().attempt, 1u);

  ASSERT_TRUE(release.server->clear_log());
  // A final mark of 5000ms is never passed by a 300ms attempt, so each time-out is retried until
  // the three attempts are spent.
  auto early = fetch(state_for(release.server->url()), nullptr, ManifestFetchTiming{300ms, 5000ms});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().error.reason, "tempo");
  EXPECT_EQ(early.error().attempt, 3u);
  EXPECT_EQ(release.server->count("/manifest.vl"), 3u);
}

TEST_F(ManifestFetch, ReportsBytesWhileTheBodyArrives) {
  // The body arrives in pieces over real time, so several byte events can be sent before it
  // completes.
  ASSERT_TRUE(release.server->set_faults({Fault::drip("/manifest.vl", 512, 60)}));
  auto app = std::make_shared<RecordingApp>();
  // The events are spaced on the clock's steady time: real time here, as the body drips in real time.
  auto r = fetch(state_for(release.server->url(), 5000ms, system_clock()), app);
  ASSERT_TRUE(r);
  auto events = progress_of(*app);
  ASSERT_GE(events.size(), 3u);
  uint64_t last = 0;
  // Event 0 is the start-of-attempt event; each later one reports more bytes than the one before.
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].phase, "manifest");
    EXPECT_EQ(events[i].filesDone, 1u);
    EXPECT_EQ(events[i].filesTotal, 3u);
    EXPECT_EQ(events[i].total, 0u);
    EXPECT_GT(events[i].done, last);
    EXPECT_LE(events[i].done, r->size());  // the last piece may land on a tick
    last = events[i].done;
  }
}

TEST_F(ManifestFetch, BodyIsBoundedAt64MiB) {
  const fs::path file = dir / "raw" / "manifest.vl";
  {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    const std::string mib(1 << 20, 'x');
    // 64 writes of 1 MiB give 67,108,864 bytes, which must equal kManifestMaxBytes for the exact
    // case to pass.
    for (int i = 0; i < 64; ++i) f << mib;
  }
  // 64 MiB takes a while on a loaded machine: a whole-request limit that only a stuck server reaches.
  constexpr ManifestFetchTiming kPatient{120'000ms, 115'000ms};
  auto exact = fetch(state_for(raw_server->url(), 60s), nullptr, kPatient);
  ASSERT_TRUE(exact) << error_to_value(exact.error().error);
  EXPECT_EQ(exact->size(), kManifestMaxBytes);

  { std::ofstream(file, std::ios::binary | std::ios::app) << 'y'; }
  ASSERT_TRUE(raw_server->clear_log());
  auto over = fetch(state_for(raw_server->url(), 60s), nullptr, kPatient);
  ASSERT_FALSE(over);
  // An oversize body is a format error, not a network one, and is not retried: one attempt, one
  // request.
  EXPECT_EQ(over.error().error, CommandError::make("format", "manifesto grande demais"));
  EXPECT_EQ(over.error().attempt, 1u);
  EXPECT_EQ(raw_server->count("/manifest.vl"), 1u);
}

}  // namespace
}  // namespace vl
