// Failure reports after checks: the 600 s rule per reason, the pending file and its resend after a good
// check, the 30-day limit and the send outcomes, against the stand-in web service.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "commands/wiring.hpp"
#include "platform/files.hpp"
#include "reports/falha.hpp"
#include "reports/clock_ids.hpp"
#include "reports/reports_state.hpp"
#include "support/report_world.hpp"
#include "update/check.hpp"

namespace vl {
namespace {

using test::ReportWorld;

CheckResult falhou(std::string reason, std::string detail = "falhou", std::optional<uint16_t> http = std::nullopt) {
  CheckResult r;
  r.error = CommandError{"network", std::move(detail), std::move(reason), http};
  r.fetch_failure = FetchFailureDetails{7, 1234, 5678, 3};
  r.installed = true;
  return r;
}

class Falha : public ::testing::Test {
 protected:
  size_t sent() { return w.site->requests("/api/report/falha").size(); }
  // Runs the step and waits until the service has seen `expected` reports in all (and the task has ended).
  void step(const Result<CheckResult>& r) { check_failure_reports()(w.state, r); }
  bool wait_sent(size_t n) {
    return test::wait_until([&] { return sent() >= n; }) &&
           test::wait_until([&] { return !reports_state(*w.state).REENVIANDO_FALHA.load(); });
  }
  std::filesystem::path pending() const { return pending_failure_path(w.game.path()); }
  ReportWorld w;
};

TEST_F(Falha, ReportBodyAndTheSixHundredSecondRule) {
  step(falhou("tempo", std::string(250, 'a') + "\r\n\t" + std::string(250, 'b'), 504));
  ASSERT_TRUE(wait_sent(1));
  auto body = w.site->requests("/api/report/falha")[0].body;
  const std::string id = ler_estado(w.game.path()).id;
  ASSERT_TRUE(id_valido(id));
  EXPECT_EQ(
      body,
      R"({"id":")" + id + R"(","versao":"1.0.2","motivo":"tempo","detalhe":")" + std::string(250, 'a') +
          std::string(50, 'b') +
          R"(","http":504,"recebidos":1234,"ms":5678,"tentativas":3,"instalado":true,"seq":7,"quando":1800000000})");

  w.now += 599;
  step(falhou("tempo"));
  w.now += 1;  // 600 s after the first: counts again
  step(falhou("tempo"));
  ASSERT_TRUE(wait_sent(2));
  step(falhou("dns"));  // another reason goes at once and takes the window
  ASSERT_TRUE(wait_sent(3));
  step(falhou("tempo"));
  ASSERT_TRUE(wait_sent(4));
  w.now -= 100;  // the clock set back: a time before the stored one is not inside the window
  step(falhou("tempo"));
  ASSERT_TRUE(wait_sent(5));
  // Nothing is sent for a failure without fetch figures, nor for a check that failed as a whole.
  CheckResult rollback;
  rollback.error = CommandError::make("rollback", "x");
  step(rollback);
  step(std::unexpected(CommandError::make("busy", "")));
  w.now += 10'000;
  step(falhou("conexao"));
  ASSERT_TRUE(wait_sent(6));
  auto all = w.site->requests("/api/report/falha");
  ASSERT_EQ(all.size(), 6u);
  EXPECT_NE(all[5].body.find(R"("motivo":"conexao")"), std::string::npos);
}

TEST_F(Falha, FiguresAreBounded) {
  FetchFailureDetails f{0, 100'000'000, 7'200'000, 0};
  Relato r = montar_relato(CommandError::make("network", "x"), f, false, 5);
  EXPECT_EQ(r.motivo, "outro");
  EXPECT_EQ(r.recebidos, 67'108'864u);
  EXPECT_EQ(r.ms, 3'600'000u);
  EXPECT_EQ(r.tentativas, 1u);
  EXPECT_FALSE(r.seq);
  EXPECT_FALSE(r.http);
  f.attempt = 7;
  EXPECT_EQ(montar_relato(CommandError::make("network", "x"), f, false, 5).tentativas, 5u);
  EXPECT_EQ(json::to_text(r).find(R"("http":null)") != std::string::npos, true);
}

TEST_F(Falha, PendingOnPassingFailuresResentAfterAGoodCheck) {
  // A report kept from before: a new report that ends for good (sent or refused) discards it.
  Relato older = montar_relato(CommandError::make("network", "antigo"), {}, true, 0);
  older.id = "0123456789abcdef0123456789abcdef";
  const struct {
    int status;
    bool kept;
  } cases[] = {{503, true}, {408, true}, {429, true}, {400, false}, {404, false}, {200, false}};
  for (const auto& c : cases) {
    (void)platform::remove_file(pending());
    older.quando = w.now;
    if (!c.kept) {
      ASSERT_TRUE(test::write_file(pending(), json::to_text(older)));
    }
    w.site->set_faults(R"([{"path":"/api/report/falha","kind":"status","status":)" + std::to_string(c.status) + "}]");
    w.now += 1000;
    step(falhou("tempo"));
    // The file changes only once the answer has been taken: waiting for it also waits for the task.
    EXPECT_TRUE(test::wait_until([&] { return std::filesystem::exists(pending()) == c.kept; })) << c.status;
  }
  // A newer report waiting for a good check replaces the one kept before.
  w.site->set_faults(R"([{"path":"/api/report/falha","kind":"status","status":503}])");
  w.now += 1000;
  step(falhou("tempo", "guardado"));
  ASSERT_TRUE(test::wait_until(
      [&] { return platform::read_file(pending(), 1 << 20).value_or("").find("guardado") != std::string::npos; }));
  // The HTTP client may send a request again on a fresh connection: count from what the service has seen.
  size_t n = sent();

  // The next good check resends it; a refusal of the resend keeps the file, a 200 removes it.
  w.site->set_faults(R"([{"path":"/api/report/falha","kind":"status","status":500}])");
  step(CheckResult{});
  ASSERT_TRUE(wait_sent(++n));
  EXPECT_TRUE(std::filesystem::exists(pending()));
  w.site->clear_faults();
  step(CheckResult{});
  ASSERT_TRUE(wait_sent(++n));
  EXPECT_TRUE(test::wait_until([&] { return !std::filesystem::exists(pending()); }));
  EXPECT_NE(w.site->requests("/api/report/falha").back().body.find("guardado"), std::string::npos);
}

TEST_F(Falha, TheStatusAloneDecidesTheResend) {
  // The answer's body is not read: a 200 whose body is cut short or has no end delivers the report, a
  // redirect is not followed and keeps it for later.
  Relato kept = montar_relato(CommandError::make("network", "guardado"), {}, true, 0);
  kept.id = "0123456789abcdef0123456789abcdef";
  const struct {
    std::string fault;
    bool stays;
  } cases[] = {
      {R"({"path":"/api/report/falha","kind":"short","status":200,"body":"{}"})", false},
      {R"({"path":"/api/report/falha","kind":"endless","status":200,"bytes":268435456})", false},
      {R"({"path":"/api/report/falha","kind":"redirect","status":307,"to":"/api/outro/falha"})", true},
  };
  for (const auto& c : cases) {
    kept.quando = w.now;
    ASSERT_TRUE(test::write_file(pending(), json::to_text(kept)));
    w.site->set_faults("[" + c.fault + "]");
    const size_t n = sent();
    step(CheckResult{});
    ASSERT_TRUE(wait_sent(n + 1)) << c.fault;
    EXPECT_EQ(std::filesystem::exists(pending()), c.stays) << c.fault;
  }
  ASSERT_TRUE(test::wait_until([&] { return w.site->streamed().ended == 1; }));
  EXPECT_LT(w.site->streamed().bytes, 64u << 20) << "the answer was read";
  EXPECT_TRUE(w.site->requests("/api/outro/falha").empty());
}

// Reports travel concurrently: the late answer of an older report must not discard a newer one kept
// for later, whether the older one was a new report or the resend of a pending one.
TEST_F(Falha, LateAnswerOfAnOlderReportKeepsTheNewerPendingOne) {
  auto relato = [&](const char* detalhe, uint64_t quando) {
    Relato r = montar_relato(CommandError::make("network", detalhe), {}, true, quando);
    r.id = "0123456789abcdef0123456789abcdef";
    return r;
  };
  ASSERT_TRUE(test::write_file(pending(), json::to_text(relato("novo", w.now))));
  run_to_completion(registrar_falha(w.state, relato("velho", w.now - 5)));
  run_to_completion(reenviar_falha_pendente(w.state, relato("velho", w.now - 5)));
  ASSERT_EQ(sent(), 2u);
  EXPECT_NE(platform::read_file(pending(), 1 << 20).value_or("").find("novo"), std::string::npos);
  // The same report, or a newer one, ending for good removes it.
  run_to_completion(reenviar_falha_pendente(w.state, relato("novo", w.now)));
  EXPECT_FALSE(std::filesystem::exists(pending()));
  ASSERT_TRUE(test::write_file(pending(), json::to_text(relato("novo", w.now))));
  run_to_completion(registrar_falha(w.state, relato("mais novo", w.now + 1)));
  EXPECT_FALSE(std::filesystem::exists(pending()));
}

TEST_F(Falha, PendingFileAgeAndDamage) {
  Relato r = montar_relato(CommandError::make("network", "velho"), {}, false, w.now - 2'592'001);
  r.id = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(test::write_file(pending(), json::to_text(r)));
  step(CheckResult{});
  EXPECT_FALSE(std::filesystem::exists(pending()));  // over 30 days: dropped unsent
  r.quando = w.now - 2'592'000;
  ASSERT_TRUE(test::write_file(pending(), json::to_text(r)));
  step(CheckResult{});
  ASSERT_TRUE(wait_sent(1));
  EXPECT_TRUE(test::wait_until([&] { return !std::filesystem::exists(pending()); }));
  for (const char* bad : {"{}", "texto", "", R"({"id":"x"} [])"}) {
    ASSERT_TRUE(test::write_file(pending(), bad));
    step(CheckResult{});
    EXPECT_FALSE(std::filesystem::exists(pending())) << bad;
  }
  EXPECT_EQ(sent(), 1u);
}

TEST_F(Falha, CheckThatCannotReachThePatchServerReportsThroughItsStep) {
  auto cfg = w.state->config;
  cfg.patchUrl = "http://127.0.0.1:1/";
  auto state = std::make_shared<AppState>(cfg, w.game.path(), std::nullopt, w.state->http, w.state->http_list, w.clock);
  auto r = run_to_completion(check_command(state, nullptr, false, check_failure_reports()));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->error);
  ASSERT_TRUE(wait_sent(1));
  auto body = w.site->requests("/api/report/falha")[0].body;
  EXPECT_NE(body.find(R"("motivo":"conexao")"), std::string::npos) << body;
}

}  // namespace
}  // namespace vl
