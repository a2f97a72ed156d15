/*
 * Runs the background latency measurement and the probe command. rodada_ping waits 20 s, holds off
 * while an update is busy, measures each target with medir_alvo and posts the figures, then writes
 * the id and last accepted report time. A guard object clears the run's flags on every exit,
 * including a thrown exception. probe_command checks the address first and then times one
 * connection by name.
 */
#include "reports/latencia.hpp"

#include <fmt/format.h>

#include "reports/clock_ids.hpp"
#include "reports/net.hpp"
#include "reports/reports_state.hpp"
#include "util/json.hpp"

namespace vl {

namespace {

constexpr std::chrono::seconds FIRST_WAIT{20};  // before a run measures
constexpr std::chrono::seconds BUSY_POLL{10};   // between looks at a running update
// 360 looks 10 s apart: an update running for over an hour ends the run.
constexpr int MAX_BUSY_WAITS = 360;
constexpr std::chrono::milliseconds ATTEMPT_PAUSE{200};
constexpr std::chrono::milliseconds PING_POST_LIMIT{10'000};

struct Relatorio {
  std::string id;
  std::string versao;
  std::vector<Medida> medidas;
};

}  // namespace
}  // namespace vl

namespace vl::json {
template <>
struct Record<Medida> {
  static constexpr std::string_view name = "Medida";
  static constexpr auto fields = std::make_tuple(opt("alvo", &Medida::alvo), opt("ms", &Medida::ms));
};
template <>
struct Record<Relatorio> {
  static constexpr std::string_view name = "Relatorio";
  static constexpr auto fields = std::make_tuple(opt("id", &Relatorio::id), opt("versao", &Relatorio::versao),
                                                 opt("medidas", &Relatorio::medidas));
};
}  // namespace vl::json

namespace vl {

Task<std::optional<uint32_t>> medir_alvo(Clock& clock, const Alvo& a, std::chrono::milliseconds limit) {
  auto ep = co_await resolver_alvo(a.host, a.port);
  if (!ep) co_return std::nullopt;
  std::optional<uint32_t> best;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) co_await clock.sleep(ATTEMPT_PAUSE);
    // Failed attempts are skipped and the best is the smallest success: 31, fail, 28 gives 28.
    if (auto ms = co_await tentar_conexao(*ep, limit)) best = best ? std::min(*best, *ms) : *ms;
  }
  co_return best;
}

Task<void> rodada_ping(std::shared_ptr<AppState> state, std::vector<Alvo> alvos, std::string id, uint64_t ultimo) {
  // Ends the run in every case: the end time first, so a feed that sees the flag clear also sees it.
  Clock& clock = *state->clock;
  struct Fim {
    ReportsState& reports;
    Clock& clock;
    ~Fim() {
      reports.FIM_RODADA_PING.store(clock.unix_seconds());
      reports.PING_RODANDO.store(false);
    }
  } fim{reports_state(*state), clock};
  try {
    co_await clock.sleep(FIRST_WAIT);
    for (int n = 0; state->update_ctl.busy.load(); ++n) {
      // Giving up writes nothing, so the stored last report time stays as it was.
      if (n >= MAX_BUSY_WAITS) co_return;
      co_await clock.sleep(BUSY_POLL);
    }
    Relatorio r{id, std::string(VERSAO_LAUNCHER), {}};
    for (const auto& a : alvos) {
      // An update that starts mid-run abandons it before anything is posted.
      if (state->update_ctl.busy.load()) co_return;
      // Awaited apart from the element (GCC 12: docs/build-notes.md).
      std::optional<uint32_t> ms = co_await medir_alvo(clock, a);
      // A target that could not be measured still gets an entry, with ms absent.
      r.medidas.push_back(Medida{a.id, ms});
    }
    auto out = co_await post_json(state->http, join_url(state->config.reportUrl, "ping"), json::to_text(r),
                                  PING_POST_LIMIT, 0);
    // With max_answer 0 the answer body is not read; only a 2xx status advances ultimo, otherwise
    // the time passed in is written back.
    if (out && out->status >= 200 && out->status <= 299) ultimo = clock.unix_seconds();
    gravar_estado(state->root, Estado{id, ultimo});
  } catch (...) {
    // A run that cannot go on ends quietly; the flags are cleared above.
  }
}

Task<Result<std::optional<uint64_t>>> probe_command(std::string host, uint16_t port, std::chrono::milliseconds limit) {
  Alvo a{"xx", host, port};
  // The address is checked by the same rule as feed targets before any resolution.
  if (!alvo_valido(a)) co_return std::unexpected(CommandError::make("bad-path", "endereço inválido"));
  co_return co_await conectar_por_nome(std::move(host), port, limit);
}

}  // namespace vl
