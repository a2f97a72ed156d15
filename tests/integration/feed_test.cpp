// The feed command, its cache per language and its latency section, the latency run and the probe, against
// the stand-in web service and real TCP ports on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>

#include <asio/ip/address_v4.hpp>
#include <rapidjson/document.h>

#include "platform/files.hpp"
#include "reports/feed.hpp"
#include "reports/clock_ids.hpp"
#include "reports/latencia.hpp"
#include "reports/net.hpp"
#include "reports/reports_state.hpp"
#include "support/report_world.hpp"
#include "support/tcp_ports.hpp"
#include "util/json.hpp"

namespace vl {
namespace {

using test::ReportWorld;

Result<std::string> feed(ReportWorld& w, const std::string& lang) {
  return run_to_completion(feed_command(w.state, lang));
}

rapidjson::Document doc(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  return d;
}

// The world's clock lets every wait pass at once: a run begins at once and gives up on an update after its 360
// looks without delay.
class Feed : public ::testing::Test {
 protected:
  void TearDown() override {
    test::wait_until([&] { return !reports().PING_RODANDO.load(); });
  }
  ReportsState& reports() { return reports_state(*w.state); }
  ReportWorld w;
};

TEST_F(Feed, LanguageChoosesRequestAndCacheFile) {
  const struct {
    const char* given;
    const char* used;
  } cases[] = {{"en", "en"}, {"es", "es"}, {"pt-BR", "pt-BR"}, {"EN", "pt-BR"}, {"pt", "pt-BR"}, {"", "pt-BR"}};
  for (const auto& c : cases) {
    auto r = feed(w, c.given);
    ASSERT_TRUE(r) << c.given << ": " << r.error().detail;
    auto d = doc(*r);
    EXPECT_FALSE(d["stale"].GetBool());
    EXPECT_EQ(std::string(d["data"]["locale"].GetString()), c.used);
    auto log = w.site->requests("/api/feed");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().query, std::string("lang=") + c.used);
    // The cache holds the document with its keys in byte order, exactly as answered.
    auto cached = platform::read_file(w.data_dir() / (std::string("feed-") + c.used + ".json"), FEED_CACHE_MAX_BYTES);
    ASSERT_TRUE(cached);
    EXPECT_EQ("{\"data\":" + *cached + ",\"stale\":false}", *r);
  }
  EXPECT_EQ(*sorted_json(R"({"b":1,"a":{"d":[{"z":0,"y":1}],"c":2},"a":3})"), R"({"a":3,"b":1})");
}

TEST_F(Feed, StaleCopyWhenTheSiteFailsAndNoCopyGivesTheError) {
  ASSERT_TRUE(feed(w, "es"));
  w.site->set_faults(R"([{"path":"/api/feed","kind":"status","status":503}])");
  auto r = feed(w, "es");
  ASSERT_TRUE(r);
  EXPECT_TRUE(doc(*r)["stale"].GetBool());
  EXPECT_EQ(std::string(doc(*r)["data"]["locale"].GetString()), "es");
  // No copy for English: the network error itself.
  auto e = feed(w, "en");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, "network");
  EXPECT_EQ(e.error().reason, "http");
  EXPECT_EQ(e.error().http, 503);
  // A kept copy is not judged: any JSON value is answered.
  ASSERT_TRUE(test::write_file(w.data_dir() / "feed-en.json", "[1, 2]"));
  EXPECT_EQ(feed(w, "en"), "{\"data\":[1,2],\"stale\":true}");
  // The site gone altogether.
  w.site.reset();
  EXPECT_EQ(feed(w, "en"), "{\"data\":[1,2],\"stale\":true}");
  auto gone = feed(w, "pt-BR");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "network");
}

TEST_F(Feed, BodySizeLimitAndFormatRules) {
  auto padded = [](size_t total) {
    std::string head = "{\"format\":1,\"pad\":\"";
    return head + std::string(total - head.size() - 2, 'x') + "\"}";
  };
  ASSERT_TRUE(w.site->set_feed(padded(FEED_MAX_BYTES)));
  auto ok = feed(w, "en");
  ASSERT_TRUE(ok) << ok.error().detail;
  EXPECT_FALSE(doc(*ok)["stale"].GetBool());

  std::filesystem::remove(w.data_dir() / "feed-pt-BR.json");
  const struct {
    std::string body;
    std::string detail;
  } refused[] = {
      {padded(FEED_MAX_BYTES + 1), "resposta do site grande demais"},
      {R"({"format":-1})", "resposta do site em formato inesperado"},
      {R"({"format":1.5})", "resposta do site em formato inesperado"},
      {R"({"format":"1"})", "resposta do site em formato inesperado"},
      {R"({"news":[]})", "resposta do site em formato inesperado"},
      {R"([{"format":1}])", "resposta do site em formato inesperado"},
  };
  for (const auto& c : refused) {
    ASSERT_TRUE(w.site->set_feed(c.body));
    auto r = feed(w, "pt-BR");
    ASSERT_FALSE(r) << c.body.substr(0, 40);
    EXPECT_EQ(r.error().code, "format");
    EXPECT_EQ(r.error().detail, c.detail);
  }
  ASSERT_TRUE(w.site->set_feed("{\"format\":1,"));
  auto bad = feed(w, "pt-BR");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "format");
  EXPECT_FALSE(bad.error().detail.empty());
  EXPECT_FALSE(std::filesystem::exists(w.data_dir() / "feed-pt-BR.json"));
  ASSERT_TRUE(w.site->set_feed(R"({"format":0})"));
  EXPECT_EQ(feed(w, "pt-BR"), "{\"data\":{\"format\":0},\"stale\":false}");
}

// A feed the reader refuses is refused before it is kept: a text nested past the reader's limit (which once
// crashed the launcher at every start), a lone surrogate escape, bytes that are not UTF-8. The copy kept
// before is answered, stale, by that start and by the next one without the site.
TEST_F(Feed, WhatTheReaderRefusesIsNeverKept) {
  ASSERT_TRUE(w.site->set_feed(R"({"format":0,"news":["kept"]})"));
  ASSERT_TRUE(feed(w, "en"));
  const std::string kept = R"({"data":{"format":0,"news":["kept"]},"stale":true})";
  const std::string deep = R"({"format":0,"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  const std::string deep_objects = [] {
    std::string s = R"({"format":0,"x":)";
    for (int i = 0; i < 100'000; ++i) s += R"({"a":)";
    return s + "0" + std::string(100'000, '}') + "}";
  }();
  const struct {
    std::string body, detail;
  } refused[] = {{R"({"format":0,"t":"a\udc00b"})", "unpaired surrogate in a \\u escape at line 1 column "},
                 {R"({"format":0,"t":"a\ud800"})", ""},
                 {"{\"format\":0,\"t\":\"a\xff"
                  "b\"}",
                  "Invalid encoding in string. at line 1 column "},
                 {"{\"format\":0,\"t\":\"\xed\xa0\x80\"}", "Invalid encoding in string. at line 1 column "},
                 {"{\"format\":0,\"\xc0\xaf\":1}", "Invalid encoding in string. at line 1 column "},
                 {deep, "nested too deeply (more than 512 levels) at line 1 column "},
                 {deep_objects, "nested too deeply (more than 512 levels) at line 1 column "}};
  for (const auto& c : refused) {
    ASSERT_TRUE(w.site->set_feed(c.body));
    auto r = feed(w, "en");
    ASSERT_TRUE(r) << c.body.substr(0, 40);
    EXPECT_EQ(*r, kept) << c.body.substr(0, 40);
    auto fresh = feed(w, "es");  // no copy for Spanish: the reader's own message is the answer
    ASSERT_FALSE(fresh) << c.body.substr(0, 40);
    EXPECT_EQ(fresh.error().code, "format");
    EXPECT_TRUE(fresh.error().detail.starts_with(c.detail)) << fresh.error().detail;
    EXPECT_FALSE(std::filesystem::exists(w.data_dir() / "feed-es.json"));
  }
  w.site.reset();
  EXPECT_EQ(feed(w, "en"), kept);
  // A copy left by an older launcher that reads no more is no answer either.
  ASSERT_TRUE(test::write_file(w.data_dir() / "feed-en.json", std::string(1'000'000, '[')));
  auto gone = feed(w, "en");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "network");
}

// The kept copy is read only up to its bound: past it, or a file of any size on disk, it is unreadable.
TEST_F(Feed, AKeptCopyPastItsBoundIsNoAnswer) {
  w.site->set_faults(R"([{"path":"/api/feed","kind":"status","status":503}])");
  const auto path = w.data_dir() / "feed-en.json";
  auto of_size = [](uint64_t n) { return "[\"" + std::string(n - 4, 'a') + "\"]"; };  // one string, n bytes
  ASSERT_TRUE(test::write_file(path, of_size(FEED_CACHE_MAX_BYTES)));
  auto at = feed(w, "en");
  ASSERT_TRUE(at);
  EXPECT_TRUE(doc(*at)["stale"].GetBool());
  ASSERT_TRUE(test::write_file(path, of_size(FEED_CACHE_MAX_BYTES + 1)));
  auto past = feed(w, "en");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().code, "network");
  // 40 GiB that take no room: refused by its size, not read.
  ASSERT_TRUE(test::write_file(path, "[1]"));
  std::filesystem::resize_file(path, 40ull << 30);
  auto giant = feed(w, "en");
  ASSERT_FALSE(giant);
  EXPECT_EQ(giant.error().code, "network");
}

// The kept copy is the document as read: numbers keep their exact value through the answer, the copy and
// every later reading of the copy.
TEST_F(Feed, NumbersDoNotDrift) {
  const std::string body =
      R"({"format":0,"n":[1e23,0.1,8.41e21,-2.5e-7,5e-324,1.3927926388013963e-143,18446744073709551615,-9223372036854775808]})";
  const std::string data =
      R"({"format":0,"n":[1e23,0.1,8.41e21,-2.5e-7,5e-324,1.3927926388013963e-143,18446744073709551615,-9223372036854775808]})";
  ASSERT_TRUE(w.site->set_feed(body));
  EXPECT_EQ(feed(w, "en"), "{\"data\":" + data + ",\"stale\":false}");
  EXPECT_EQ(platform::read_file(w.data_dir() / "feed-en.json", FEED_CACHE_MAX_BYTES).value_or(""), data);
  w.site.reset();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(feed(w, "en"), "{\"data\":" + data + ",\"stale\":true}");
  EXPECT_EQ(sorted_json(data), data);
}

TEST(FeedTargets, ReadingIsAllOrNothing) {
  EXPECT_EQ(ler_alvos(R"([{"id":"vps","host":"a.b","port":1,"x":0},["eu-1","h",2]])"),
            (std::vector<Alvo>{{"vps", "a.b", 1}, {"eu-1", "h", 2}}));
  for (const char* t :
       {R"([{"id":"vps","host":"a","port":70000},{"id":"ok","host":"b","port":1}])", R"([{"id":"vps","host":"a"}])",
        R"([{"id":1,"host":"a","port":1}])", R"(["vps"])", R"([["vps","a",1,2]])",
        R"({"id":"vps","host":"a","port":1})", R"([{"id":"vps","id":"x","host":"a","port":1}])"})
    EXPECT_TRUE(ler_alvos(t).empty()) << t;
  // Values of the right type that break the rules are kept here and judged per element.
  EXPECT_EQ(ler_alvos(R"([{"id":"V","host":"a_b","port":0}])").size(), 1u);
  const struct {
    Alvo a;
    bool valid;
  } cases[] = {{{"vps", "h", 1}, true},
               {{"v", "h", 1}, false},
               {{std::string(24, 'a'), "h", 1}, true},
               {{std::string(25, 'a'), "h", 1}, false},
               {{"Vps", "h", 1}, false},
               {{"a-1", "Host-1.example", 65535}, true},
               {{"vps", "", 1}, false},
               {{"vps", std::string(253, 'h'), 1}, true},
               {{"vps", std::string(254, 'h'), 1}, false},
               {{"vps", "h_1", 1}, false},
               {{"vps", "h", 0}, false}};
  for (const auto& c : cases) EXPECT_EQ(alvo_valido(c.a), c.valid) << c.a.id << " " << c.a.host;
  const struct {
    std::optional<std::string_view> given;
    uint64_t seconds;
  } intervals[] = {{"1", 6 * 3600}, {"500", 168 * 3600}, {"12", 12 * 3600},
                   {"-3", 86400},   {"2.5", 86400},      {std::nullopt, 86400}};
  for (const auto& c : intervals) EXPECT_EQ(intervalo_ping(c.given), c.seconds);
}

std::string feed_with_targets(const std::string& targets, const std::string& extra = "") {
  return R"({"format":1,"ping":{)" + extra + R"("targets":)" + targets + "}}";
}

TEST_F(Feed, LagTargetFollowsOnlyFreshValidFeeds) {
  // Nothing is due (the run needs a valid ping.json report newer than the interval).
  ASSERT_TRUE(test::write_file(w.data_dir() / "ping.json", R"({"id":"","ultimo":1800000000})"));
  ASSERT_TRUE(w.site->set_feed(feed_with_targets(
      R"([{"id":"vps","host":"bad","port":0},{"id":"vps","host":"first","port":7},{"id":"vps","host":"second","port":8}])")));
  ASSERT_TRUE(feed(w, "en"));
  EXPECT_EQ(reports().alvo_lag(), std::make_pair(std::string("first"), uint16_t{7}));
  // One element out of range empties the list: the target stays.
  ASSERT_TRUE(w.site->set_feed(feed_with_targets(R"([{"id":"vps","host":"other","port":70000}])")));
  ASSERT_TRUE(feed(w, "en"));
  EXPECT_EQ(reports().alvo_lag(), std::make_pair(std::string("first"), uint16_t{7}));
  // A stale answer changes nothing.
  ASSERT_TRUE(w.site->set_feed(feed_with_targets(R"([{"id":"vps","host":"third","port":9}])")));
  w.site->set_faults(R"([{"path":"/api/feed","kind":"status","status":500}])");
  auto r = feed(w, "en");
  ASSERT_TRUE(r);
  EXPECT_TRUE(doc(*r)["stale"].GetBool());
  EXPECT_EQ(reports().alvo_lag(), std::make_pair(std::string("first"), uint16_t{7}));
  EXPECT_FALSE(reports().PING_RODANDO.load());
}

TEST_F(Feed, RunMeasuresAtMostTwelveTargetsAndRecordsTheReport) {
  test::CountingListener open;
  const uint16_t refused = test::refused_port();
  std::string targets = "[";
  targets += R"({"id":"bad","host":"x","port":0},)";  // invalid: does not count towards the 12
  targets += R"({"id":"aberto","host":"127.0.0.1","port":)" + std::to_string(open.port()) + "},";
  targets += R"({"id":"recusado","host":"127.0.0.1","port":)" + std::to_string(refused) + "},";
  targets += R"({"id":"sem-nome","host":")" + test::unresolvable_host() + R"(","port":1})";
  for (int i = 0; i < 10; ++i)
    targets += R"(,{"id":"n)" + std::to_string(i) + R"(","host":"localhost","port":)" + std::to_string(refused) + "}";
  targets += "]";  // 13 valid targets
  ASSERT_TRUE(w.site->set_feed(feed_with_targets(targets, R"("intervalHours":1,)")));
  // An id of 31 digits is replaced; the file's future report time counts as never.
  ASSERT_TRUE(
      test::write_file(w.data_dir() / "ping.json", R"({"id":"0123456789abcdef0123456789abcde","ultimo":1900000000})"));
  ASSERT_TRUE(feed(w, "en"));
  ASSERT_TRUE(test::wait_until([&] { return !reports().PING_RODANDO.load(); }));
  EXPECT_EQ(reports().FIM_RODADA_PING.load(), w.now.load());

  auto posts = w.site->requests("/api/report/ping");
  ASSERT_EQ(posts.size(), 1u);
  auto body = doc(posts[0].body);
  ASSERT_TRUE(body.IsObject()) << posts[0].body;
  const std::string id = body["id"].GetString();
  EXPECT_TRUE(id_valido(id));
  EXPECT_NE(id, "0123456789abcdef0123456789abcde");
  EXPECT_EQ(std::string(body["versao"].GetString()), "1.0.2");
  const auto& m = body["medidas"];
  ASSERT_EQ(m.Size(), 12u);
  EXPECT_EQ(std::string(m[0]["alvo"].GetString()), "aberto");
  EXPECT_TRUE(m[0]["ms"].IsUint());
  EXPECT_EQ(open.accepted(), 3);  // three attempts, one after the other
  EXPECT_TRUE(m[1]["ms"].IsNull());
  EXPECT_TRUE(m[2]["ms"].IsNull());
  EXPECT_EQ(std::string(m[11]["alvo"].GetString()), "n8");
  EXPECT_EQ(posts[0].body.find("\"id\":"), 1u);  // members in their fixed order
  EXPECT_LT(posts[0].body.find("\"versao\""), posts[0].body.find("\"medidas\""));

  auto e = ler_estado(w.game.path());
  EXPECT_EQ(e.id, id);
  EXPECT_EQ(e.ultimo, w.now.load());

  // Less than an hour after the run, a fresh feed starts none, whatever the interval says.
  w.now += 3599;
  ASSERT_TRUE(test::write_file(w.data_dir() / "ping.json", R"({"id":")" + id + R"(","ultimo":0})"));
  ASSERT_TRUE(feed(w, "en"));
  EXPECT_FALSE(reports().PING_RODANDO.load());
}

TEST_F(Feed, ServiceRefusalStillStoresTheNewIdAndKeepsTheLastReport) {
  test::CountingListener open;
  ASSERT_TRUE(w.site->set_feed(feed_with_targets(R"([["vps","127.0.0.1",)" + std::to_string(open.port()) + "]]")));
  w.site->set_faults(R"([{"path":"/api/report/ping","kind":"status","status":500}])");
  ASSERT_TRUE(test::write_file(w.data_dir() / "ping.json", R"(["", 17])"));
  // Two feeds in the same second: one run.
  ASSERT_TRUE(feed(w, "en"));
  ASSERT_TRUE(feed(w, "es"));
  ASSERT_TRUE(test::wait_until([&] { return !reports().PING_RODANDO.load(); }));
  EXPECT_EQ(w.site->requests("/api/report/ping").size(), 1u);
  auto e = ler_estado(w.game.path());
  EXPECT_TRUE(id_valido(e.id));
  EXPECT_EQ(e.ultimo, 17u);
}

TEST_F(Feed, RunYieldsToAnUpdate) {
  test::CountingListener open;
  ASSERT_TRUE(w.site->set_feed(feed_with_targets(R"([["vps","127.0.0.1",)" + std::to_string(open.port()) + "]]")));
  w.state->update_ctl.busy = true;  // an update that outlasts the 360 looks
  ASSERT_TRUE(feed(w, "en"));
  ASSERT_TRUE(test::wait_until([&] { return !reports().PING_RODANDO.load(); }));
  EXPECT_TRUE(w.site->requests("/api/report/ping").empty());
  EXPECT_EQ(open.accepted(), 0);
  EXPECT_FALSE(std::filesystem::exists(w.data_dir() / "ping.json"));
}

TEST_F(Feed, LocalTestModeAsksNothing) {
  ReportWorld local(true);
  auto r = run_to_completion(feed_command(local.state, "en"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::make("network", "modo de teste local: sem site"));
  EXPECT_TRUE(local.site->log().empty());
}

TEST(Latency, AttemptsAtOpenRefusedAndSilentPorts) {
  // The pauses between attempts pass at once; the connections' own limits are real. A silent port is
  // waited out on a short limit for the three attempts, and once on the default limit the runs use.
  test::FakeClock clock;
  test::CountingListener open;
  test::SilentPort silent;
  auto ms = run_to_completion(medir_alvo(clock, {"a", "127.0.0.1", open.port()}));
  ASSERT_TRUE(ms);
  EXPECT_LT(*ms, 2500u);
  // The listener takes connections on a thread of its own: the third may be counted a moment later.
  EXPECT_TRUE(test::wait_until([&] { return open.accepted() == 3; })) << open.accepted();
  EXPECT_FALSE(run_to_completion(medir_alvo(clock, {"b", "127.0.0.1", test::refused_port()})));

  constexpr std::chrono::milliseconds limit{150};
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_to_completion(medir_alvo(clock, {"c", "127.0.0.1", silent.port()}, limit)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * limit);

  const asio::ip::tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), silent.port());
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_to_completion(tentar_conexao(ep)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, CONNECT_LIMIT);
}

TEST(Probe, ValidatesAndAnswersTimeOrNull) {
  for (auto [host, port] : std::vector<std::pair<std::string, uint16_t>>{
           {"a_b", 80}, {"", 80}, {std::string(254, 'a'), 80}, {"localhost", 0}, {"ho st", 80}}) {
    auto r = run_to_completion(probe_command(host, port));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CommandError::make("bad-path", "endereço inválido"));
  }
  test::CountingListener open;
  auto ok = run_to_completion(probe_command("localhost", open.port()));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->has_value());
  auto refused = run_to_completion(probe_command("127.0.0.1", test::refused_port()));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->has_value());
  // A port that never answers is given up on at the limit, on real time.
  test::SilentPort silent;
  constexpr std::chrono::milliseconds limit{150};
  const auto start = std::chrono::steady_clock::now();
  auto quiet = run_to_completion(probe_command("127.0.0.1", silent.port(), limit));
  EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(quiet->has_value());
}

TEST(ReportAddresses, TrailingSlashesAndTheClock) {
  EXPECT_EQ(join_url("http://h/api//", "falha"), "http://h/api/falha");
  EXPECT_EQ(join_url("http://h/api", "ping"), "http://h/api/ping");
  EXPECT_TRUE(id_valido(*id_aleatorio()));
  EXPECT_NE(*id_aleatorio(), *id_aleatorio());
  EXPECT_FALSE(id_valido("0123456789ABCDEF0123456789abcdef"));
}

}  // namespace
}  // namespace vl
