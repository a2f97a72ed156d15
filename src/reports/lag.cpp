/*
 * Builds and sends the lag report. relatar_lag refuses local test mode and reports within 120 s of
 * the last accepted one, then fills a CorpoLag from the installation id, the chosen or main login,
 * the cleaned comment and two log tails. Six timed connections to the feed's lag target run while
 * a machine sample runs on the blocking pool, and both results join the body before the POST. Only
 * a 2xx answer stores the new report time and yields the LagResult JSON.
 */
#include "reports/lag.hpp"

#include <fmt/format.h>

#include "app/data_dir.hpp"
#include "shared/contas.hpp"
#include "platform/file_stream.hpp"
#include "reports/feed.hpp"
#include "reports/clock_ids.hpp"
#include "reports/net.hpp"
#include "reports/reports_state.hpp"
#include "reports/resposta.hpp"
#include "reports/sistema.hpp"
#include "shared/texto.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vl {

namespace {

constexpr uint64_t ESPERA_LAG = 120;
constexpr std::chrono::milliseconds PAUSA_TENTATIVA{300};
constexpr std::chrono::milliseconds LAG_LIMIT{25'000};
// Caps on the system and process JSON texts; a longer text is dropped whole, never cut.
constexpr size_t MAX_SISTEMA = 2'000;
constexpr size_t MAX_PROCESSOS = 4'000;

struct CorpoLag {
  std::string id;
  std::optional<std::string> conta;
  std::string versao;
  bool jogoAberto = false;
  std::optional<uint32_t> pingMin, pingMax, pingFalhas;
  std::optional<std::string> comentario, sistema, processos, logAtual, logAnterior;
};

struct LagResult {
  std::optional<int64_t> relato;
  bool temLog = false;
  bool jogoAberto = false;
};

struct TesteConexao {
  std::optional<uint32_t> min, max, falhas;
};

// No lag target leaves all three fields absent, and an unresolvable one gives six failures with no
// times. Otherwise falhas counts the failed attempts and min and max cover the rest: times 40, 55,
// fail, 38, 60, 41 give min 38, max 60, falhas 1.
Task<TesteConexao> testar_alvo_lag(ReportsState& reports, Clock& clock) {
  TesteConexao t;
  auto alvo = reports.alvo_lag();
  if (!alvo) co_return t;
  auto ep = co_await resolver_alvo(alvo->first, alvo->second);
  if (!ep) {
    t.falhas = 6;
    co_return t;
  }
  t.falhas = 0;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) co_await clock.sleep(PAUSA_TENTATIVA);
    std::optional<uint32_t> ms = co_await tentar_conexao(*ep);
    if (!ms) {
      ++*t.falhas;
      continue;
    }
    t.min = t.min ? std::min(*t.min, *ms) : *ms;
    t.max = t.max ? std::max(*t.max, *ms) : *ms;
  }
  co_return t;
}

// Gives none rather than a truncated text, so the body never carries a cut JSON fragment.
std::optional<std::string> no_maximo(std::string text, size_t max) {
  if (text.size() > max) return std::nullopt;
  return text;
}

}  // namespace
}  // namespace vl

namespace vl::json {
// Names the keys under which CorpoLag's members appear in the report body.
template <>
struct Record<CorpoLag> {
  static constexpr std::string_view name = "CorpoLag";
  static constexpr auto fields = std::make_tuple(
      opt("id", &CorpoLag::id), opt("conta", &CorpoLag::conta), opt("versao", &CorpoLag::versao),
      opt("jogoAberto", &CorpoLag::jogoAberto), opt("pingMin", &CorpoLag::pingMin), opt("pingMax", &CorpoLag::pingMax),
      opt("pingFalhas", &CorpoLag::pingFalhas), opt("comentario", &CorpoLag::comentario),
      opt("sistema", &CorpoLag::sistema), opt("processos", &CorpoLag::processos), opt("logAtual", &CorpoLag::logAtual),
      opt("logAnterior", &CorpoLag::logAnterior));
};
template <>
struct Record<LagResult> {
  static constexpr std::string_view name = "LagResult";
  static constexpr auto fields = std::make_tuple(opt("relato", &LagResult::relato), opt("temLog", &LagResult::temLog),
                                                 opt("jogoAberto", &LagResult::jogoAberto));
};
}  // namespace vl::json

namespace vl {

std::optional<std::string> log_recente(const std::filesystem::path& base, const std::filesystem::path& p) {
  // Only the end the report sends is read: the log can be of any size.
  auto fd = open_file_in(base, p);
  if (!fd) return std::nullopt;
  auto tail = platform::read_tail(*fd, LOG_RECENTE_BYTES);
  if (!tail || tail->bytes.empty()) return std::nullopt;
  std::string_view s = tail->bytes;
  // When the file is longer than the tail, its first bytes may start mid-line, so everything up to
  // the first newline goes; a tail without any newline is kept whole.
  if (tail->size > LOG_RECENTE_BYTES)
    if (size_t nl = s.find('\n'); nl != std::string_view::npos) s.remove_prefix(nl + 1);
  std::string clean = sem_controles(s, {.tab = true, .lf = true});
  std::string t(trim_ws(clean));
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> limpar_comentario(std::string_view c) {
  std::string kept = sem_controles(c, {.lf = true}, 500);
  std::string t(trim_ws(kept));
  if (t.empty()) return std::nullopt;
  return t;
}

Task<Result<std::string>> relatar_lag(std::shared_ptr<AppState> state, std::optional<std::string> conta,
                                      std::string comentario, platform::SystemRoots roots) {
  if (state->local) co_return std::unexpected(CommandError::make("network", "modo de teste local: sem envio"));
  ReportsState& reports = reports_state(*state);
  Clock& clock = *state->clock;
  const uint64_t now = clock.unix_seconds();
  const uint64_t ultimo = reports.ULTIMO_LAG.load();
  // The wait holds only while now lies in [ultimo, ultimo + 120): with ultimo 1000 and now 1050
  // the answer is "lag-wait" with "70". A clock set back before ultimo lets the report through.
  if (ultimo <= now && now < ultimo + ESPERA_LAG)
    co_return std::unexpected(CommandError::make("lag-wait", std::to_string(ultimo + ESPERA_LAG - now)));
  const auto data_dir = pasta_launcher(state->root);
  auto id = id_instalacao(state->root);
  if (!id) co_return std::unexpected(CommandError::make("io", "id"));

  CorpoLag corpo;
  corpo.id = *id;
  corpo.versao = std::string(VERSAO_LAUNCHER);
  if (conta) {
    std::string t(trim_ws(*conta));
    // A login that fails validar_login is dropped, and the main login is used instead.
    if (validar_login(t)) corpo.conta = t;
  }
  if (!corpo.conta) corpo.conta = login_principal(state->root);
  corpo.comentario = limpar_comentario(comentario);
  corpo.logAtual = log_recente(state->root, state->root / "log" / "desempenho.log");
  corpo.logAnterior = log_recente(state->root, data_dir / "desempenho-anterior.log");

  // The 1.5 s sample runs on the blocking pool while the six attempts (whose pauses alone take 1.5 s) run here.
  auto amostra = Background<Amostra>::start([roots, c = state->clock] { return amostrar_maquina(*c, roots); });
  TesteConexao teste = co_await testar_alvo_lag(reports, clock);
  corpo.pingMin = teste.min;
  corpo.pingMax = teste.max;
  corpo.pingFalhas = teste.falhas;
  std::optional<Amostra> a;
  std::string job_failure;
  // A sample that throws, or gives nothing, ends the command with "io" and the exception's
  // message; the connection times gathered are then not sent.
  try {
    a = co_await amostra.get();
  } catch (const std::exception& e) {
    job_failure = e.what();
  } catch (...) {
    job_failure = "amostragem";
  }
  if (!a) co_return std::unexpected(CommandError::make("io", job_failure));
  corpo.sistema = no_maximo(system_json(a->sistema), MAX_SISTEMA);
  corpo.processos = no_maximo(processes_json(a->processos), MAX_PROCESSOS);
  corpo.jogoAberto = a->jogo_aberto;

  auto out = co_await post_json(state->http, join_url(state->config.reportUrl, "lag"), json::to_text(corpo), LAG_LIMIT,
                                RESPOSTA_MAX);
  // A transport failure, with no status, is classified by its failure alone.
  if (!out) co_return std::unexpected(classify_error(out.error().failure, 0));
  const RespostaRelato answer = ler_resposta_relato(out->body);
  if (out->status >= 200 && out->status <= 299) {
    // The time is taken after the service answered, so the 120 s run from acceptance and not from
    // the start of the command.
    reports.ULTIMO_LAG.store(clock.unix_seconds());
    LagResult r;
    r.relato = answer.relato;
    // temLog is true when either log tail went with the report.
    r.temLog = corpo.logAtual || corpo.logAnterior;
    r.jogoAberto = corpo.jogoAberto;
    co_return json::to_text(r);
  }
  // Any other status fails as "network" with the status and the service's message, which may be
  // empty.
  co_return std::unexpected(CommandError::make("network", fmt::format("HTTP {} {}", out->status, answer.message)));
}

}  // namespace vl
