// The lag report against the stand-in web service, a real TCP lag target and fixture system folders.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "reports/feed.hpp"
#include "reports/clock_ids.hpp"
#include "reports/lag.hpp"
#include "reports/reports_state.hpp"
#include "support/report_world.hpp"
#include "support/tcp_ports.hpp"
#include "support/wait.hpp"

namespace vl {
namespace {

using test::ReportWorld;

rapidjson::Document doc(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  return d;
}

class Lag : public ::testing::Test {
 protected:
  void SetUp() override {
    roots.proc = fixture / "proc";
    roots.sys = fixture / "sys";
    roots.os_release = fixture / "os-release";
    roots.pci_ids = fixture / "pci.ids";
    cpu("Fixture CPU");
  }
  ReportsState& reports() { return reports_state(*w.state); }
  void set_alvo(std::optional<std::pair<std::string, uint16_t>> a) {
    std::lock_guard g(reports().ALVO_LAG_LOCK);
    reports().ALVO_LAG = std::move(a);
  }
  void cpu(const std::string& name) {
    test::write_file(roots.proc / "cpuinfo", "processor\t: 0\nmodel name\t: " + name + "\n");
  }
  Result<std::string> lag(std::optional<std::string> conta = std::nullopt, std::string comentario = "") {
    return run_to_completion(relatar_lag(w.state, std::move(conta), std::move(comentario), roots));
  }
  std::string last_body() {
    auto r = w.site->requests("/api/report/lag");
    return r.empty() ? std::string() : r.back().body;
  }
  ReportWorld w;
  test::TempDir fixture;
  platform::SystemRoots roots;
};

TEST_F(Lag, BodyAsSentAndAnswer) {
  test::CountingListener server;
  set_alvo(std::make_pair(std::string("127.0.0.1"), server.port()));
  test::write_file(w.game / "log/desempenho.log", "fps 60\r\nfps 58\n");
  test::write_file(w.data_dir() / "desempenho-anterior.log", "  \n\t ");
  auto r = lag(std::string("  jogador_1 "), std::string("  trava\tno porto\r\n\x01muito\x7f\xc2\x85 "));
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(*r, R"({"relato":1,"temLog":true,"jogoAberto":false})");
  EXPECT_TRUE(test::wait_until([&] { return server.accepted() == 6; }))
      << server.accepted();  // its thread may lag the connects

  const std::string body = last_body();
  auto d = doc(body);
  ASSERT_TRUE(d.IsObject()) << body;
  std::vector<std::string> keys;
  for (auto it = d.MemberBegin(); it != d.MemberEnd(); ++it) keys.push_back(it->name.GetString());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "conta", "versao", "jogoAberto", "pingMin", "pingMax", "pingFalhas",
                                            "comentario", "sistema", "processos", "logAtual", "logAnterior"}));
  EXPECT_EQ(std::string(d["id"].GetString()), ler_estado(w.game.path()).id);
  EXPECT_EQ(std::string(d["conta"].GetString()), "jogador_1");
  EXPECT_EQ(std::string(d["versao"].GetString()), "1.0.2");
  EXPECT_FALSE(d["jogoAberto"].GetBool());
  EXPECT_LE(d["pingMin"].GetUint(), d["pingMax"].GetUint());
  EXPECT_EQ(d["pingFalhas"].GetUint(), 0u);
  EXPECT_EQ(std::string(d["comentario"].GetString()), "travano porto\nmuito");
  EXPECT_EQ(
      std::string(d["sistema"].GetString()),
      R"({"cpu":"Fixture CPU","nucleos":1,"gpus":[],"ramMb":null,"ramLivreMb":null,"windows":"Linux","cpuUso":null,"gpuUso":null})");
  EXPECT_EQ(std::string(d["processos"].GetString()), "[]");
  EXPECT_EQ(std::string(d["logAtual"].GetString()), "fps 60\nfps 58");
  EXPECT_TRUE(d["logAnterior"].IsNull());
}

TEST_F(Lag, TheWaitAfterAnAcceptedReportOnly) {
  w.site->set_faults(
      R"([{"path":"/api/report/lag","kind":"status","status":503,"body":"{\"message\":\"manutencao\"}","times":1}])");
  auto refused = lag();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CommandError::make("network", "HTTP 503 manutencao"));
  ASSERT_TRUE(lag());  // a refused report never delays the next
  w.now += 119;
  auto early = lag();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), CommandError::make("lag-wait", "1"));
  w.now += 1;
  ASSERT_TRUE(lag());
  EXPECT_EQ(w.site->requests("/api/report/lag").size(), 3u);
}

TEST_F(Lag, AnswersOfTheService) {
  const struct {
    int status;
    std::string body;
    std::optional<std::string> answer;
    std::string detail;
  } cases[] = {{200, R"({"relato":42})", R"({"relato":42,"temLog":false,"jogoAberto":false})", ""},
               {200, R"({"relato":"42"})", R"({"relato":null,"temLog":false,"jogoAberto":false})", ""},
               {201, R"({"relato":1.5})", R"({"relato":null,"temLog":false,"jogoAberto":false})", ""},
               {200, "ok", R"({"relato":null,"temLog":false,"jogoAberto":false})", ""},
               {500, "falhou", std::nullopt, "HTTP 500 "},
               {404, R"({"message":7})", std::nullopt, "HTTP 404 "},
               // Answers the JSON reader refuses count as null, whatever they would hold.
               {200, std::string(1'000'000, '['), R"({"relato":null,"temLog":false,"jogoAberto":false})", ""},
               {200, R"({"relato":7,"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
                R"({"relato":null,"temLog":false,"jogoAberto":false})", ""},
               {503, R"({"message":"x","d":)" + std::string(1'000'000, '['), std::nullopt, "HTTP 503 "},
               {500,
                "{\"message\":\"a\xff"
                "b\"}",
                std::nullopt, "HTTP 500 "},
               {500, R"({"message":"a\udc00b"})", std::nullopt, "HTTP 500 "}};
  for (const auto& c : cases) {
    reports().ULTIMO_LAG = 0;
    ASSERT_TRUE(w.site->set_faults(R"([{"path":"/api/report/lag","kind":"status","status":)" +
                                   std::to_string(c.status) + R"(,"body":)" + json::quote(c.body) + "}]"));
    auto r = lag();
    if (c.answer) {
      ASSERT_TRUE(r) << c.body.substr(0, 40) << ": " << r.error().detail;
      EXPECT_EQ(*r, *c.answer);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), CommandError::make("network", c.detail));
    }
  }
  w.site->set_faults(R"([{"path":"/api/report/lag","kind":"drop"}])");
  reports().ULTIMO_LAG = 0;
  auto dropped = lag();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().code, "network");
  EXPECT_TRUE(dropped.error().reason);
}

TEST_F(Lag, TheStatusDecidesWhateverBefallsTheBody) {
  // Accepted with a body cut short or without end: the report counts as taken and the wait is armed.
  const std::string faults[] = {R"({"path":"/api/report/lag","kind":"short","status":200,"body":"{\"relato\":5}"})",
                                R"({"path":"/api/report/lag","kind":"endless","status":200,"bytes":268435456})"};
  for (const auto& f : faults) {
    reports().ULTIMO_LAG = 0;
    w.site->set_faults("[" + f + "]");
    auto r = lag();
    ASSERT_TRUE(r) << f << ": " << r.error().detail;
    EXPECT_EQ(*r, R"({"relato":null,"temLog":false,"jogoAberto":false})");
    EXPECT_EQ(reports().ULTIMO_LAG.load(), w.now.load());
  }
  ASSERT_TRUE(test::wait_until([&] { return w.site->streamed().ended == 1; }));
  EXPECT_LT(w.site->streamed().bytes, 64u << 20) << "the answer was read past its bound";
  // A report goes where it was addressed or nowhere: a redirect is answered as the status it is.
  reports().ULTIMO_LAG = 0;
  w.site->set_faults(R"([{"path":"/api/report/lag","kind":"redirect","status":307,"to":"/api/outro/lag"}])");
  auto moved = lag();
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), CommandError::make("network", "HTTP 307 "));
  EXPECT_TRUE(w.site->requests("/api/outro/lag").empty());
}

TEST_F(Lag, TargetAccountAndCaps) {
  // No saved account and an invalid login: null. An unknown host: six failures.
  set_alvo(std::make_pair(test::unresolvable_host(), uint16_t{7}));
  const std::string base =
      R"({"cpu":"","nucleos":1,"gpus":[],"ramMb":null,"ramLivreMb":null,"windows":"Linux","cpuUso":null,"gpuUso":null})";
  cpu(std::string(2000 - base.size(), 'c'));
  ASSERT_TRUE(lag(std::string("com espaco")));
  auto d = doc(last_body());
  EXPECT_TRUE(d["conta"].IsNull());
  EXPECT_TRUE(d["pingMin"].IsNull());
  EXPECT_TRUE(d["pingMax"].IsNull());
  EXPECT_EQ(d["pingFalhas"].GetUint(), 6u);
  EXPECT_EQ(d["sistema"].GetStringLength(), 2000u);
  EXPECT_TRUE(d["comentario"].IsNull());

  // A refused target: six failures counted; no target: all null. 2,001 bytes of description: null.
  set_alvo(std::make_pair(std::string("127.0.0.1"), test::refused_port()));
  cpu(std::string(2001 - base.size(), 'c'));
  // Four large processes with long names make a list over 4,000 bytes.
  for (int i = 0; i < 4; ++i)
    test::write_file(roots.proc / std::to_string(10 + i) / "stat",
                     std::to_string(10 + i) + " (" + std::string(1000, char('a' + i)) +
                         ") S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 1 0 1000 0");
  w.now += 1000;
  ASSERT_TRUE(lag(std::nullopt, std::string(800, 'x')));
  d = doc(last_body());
  EXPECT_EQ(d["pingFalhas"].GetUint(), 6u);
  EXPECT_TRUE(d["pingMin"].IsNull());
  EXPECT_TRUE(d["sistema"].IsNull());
  EXPECT_TRUE(d["processos"].IsNull());
  EXPECT_EQ(d["comentario"].GetStringLength(), 500u);

  set_alvo(std::nullopt);
  std::filesystem::remove_all(roots.proc / "13");
  w.now += 1000;
  ASSERT_TRUE(lag());
  d = doc(last_body());
  EXPECT_TRUE(d["pingFalhas"].IsNull());
  EXPECT_TRUE(d["pingMax"].IsNull());
  EXPECT_TRUE(d["processos"].IsString());  // three entries: under the limit
}

// A fresh installation: the feed makes an id for its latency run, which waits on an update; a lag report
// sent meanwhile, the run's report and ping.json afterwards all carry that one id.
TEST_F(Lag, FeedLagReportAndLatencyRunShareOneNewId) {
  // The run's waits are held: it stays at its first wait, then at its first look at the update, until let go.
  w.clock->hold();
  test::CountingListener server;
  ASSERT_TRUE(w.site->set_feed(R"({"format":1,"ping":{"targets":[["vps","127.0.0.1",)" + std::to_string(server.port()) +
                               "]]}}"));
  w.state->update_ctl.busy = true;
  ASSERT_TRUE(run_to_completion(feed_command(w.state, "en")));
  ASSERT_TRUE(reports().PING_RODANDO.load());
  ASSERT_TRUE(test::wait_until([&] { return w.clock->waiting() == 1; }));
  w.clock->advance(std::chrono::seconds(20));
  ASSERT_TRUE(test::wait_until([&] { return w.clock->waiting() == 1; }));  // waiting on the update
  EXPECT_FALSE(std::filesystem::exists(w.data_dir() / "ping.json"));

  // The lag report goes through another state of this process on the same folder, whose waits pass at once.
  auto other = std::make_shared<AppState>(w.state->config, w.state->root, std::nullopt, w.state->http,
                                          w.state->http_list, std::make_shared<test::FakeClock>());
  ASSERT_TRUE(run_to_completion(relatar_lag(other, std::nullopt, "", roots)));
  const std::string lag_id = doc(last_body())["id"].GetString();
  EXPECT_TRUE(id_valido(lag_id));
  EXPECT_EQ(ler_estado(w.game.path()).id, lag_id);

  w.state->update_ctl.busy = false;
  w.clock->release();
  ASSERT_TRUE(test::wait_until([&] { return !reports().PING_RODANDO.load(); }));
  auto pings = w.site->requests("/api/report/ping");
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(std::string(doc(pings[0].body)["id"].GetString()), lag_id);
  EXPECT_EQ(ler_estado(w.game.path()).id, lag_id);
  // A later report of the same run of the launcher reads the stored id.
  EXPECT_EQ(id_instalacao(w.game.path()), lag_id);
}

TEST_F(Lag, LocalTestModeSendsNothing) {
  ReportWorld local(true);
  auto r = run_to_completion(relatar_lag(local.state, std::nullopt, "x", roots));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::make("network", "modo de teste local: sem envio"));
}

TEST(LagLog, RecentPartStartsAtTheFirstFullLine) {
  test::TempDir d;
  std::string text;
  for (int i = 0; text.size() < 100'000; ++i) text += "linha " + std::to_string(i) + " \x01\r\n";
  text.resize(100'000);
  test::write_file(d / "a.log", text);
  auto r = log_recente(d.path(), d / "a.log");
  ASSERT_TRUE(r);
  const size_t start = text.find('\n', text.size() - LOG_RECENTE_BYTES) + 1;
  std::string expected;
  for (char c : text.substr(start))
    if (c != '\r' && c != '\x01') expected += c;
  while (!expected.empty() && (expected.back() == ' ' || expected.back() == '\n')) expected.pop_back();
  EXPECT_EQ(*r, expected);
  EXPECT_TRUE(r->starts_with("linha "));
  // One long line without a break: its last 61,440 bytes.
  test::write_file(d / "b.log", std::string(70'000, 'z'));
  EXPECT_EQ(log_recente(d.path(), d / "b.log")->size(), LOG_RECENTE_BYTES);
  test::write_file(d / "c.log", "");
  EXPECT_FALSE(log_recente(d.path(), d / "c.log"));
  EXPECT_FALSE(log_recente(d.path(), d / "missing.log"));
  EXPECT_FALSE(limpar_comentario(" \t\x02 "));
}

}  // namespace
}  // namespace vl
