/*
 * Reports failed manifest fetches to the "falha" endpoint in the background. check_failure_step
 * sends a new report through nova_falha, which skips a reason already reported in the last 600 s.
 * After a check without error it instead resends the report kept in falha-pendente.json.
 * registrar_falha keeps a report that must be retried in that file. A final answer removes the
 * file unless it already holds a newer report.
 */
#include "reports/falha.hpp"

#include <algorithm>

#include "app/data_dir.hpp"
#include "app/kept_tasks.hpp"
#include "platform/read_bounds.hpp"
#include "reports/clock_ids.hpp"
#include "reports/net.hpp"
#include "reports/reports_state.hpp"
#include "shared/texto.hpp"

namespace vl {

namespace {

constexpr uint64_t JANELA_MOTIVO = 600;
constexpr uint64_t VALIDADE_PENDENTE = 2'592'000;  // 30 days
constexpr std::chrono::milliseconds FALHA_LIMIT{10'000};

constexpr std::string_view kPendente = "falha-pendente.json";

void apagar_pendente(const std::shared_ptr<AppState>& s) { (void)remove_data_file(s->root, kPendente); }

// Reports are sent concurrently, so an answer can arrive after a newer report was kept for later: a
// report that ended for good discards the pending file only when it holds this report or an older one.
void apagar_pendente(const std::shared_ptr<AppState>& s, uint64_t quando) {
  if (auto text = read_data_file(s->root, kPendente, bounds::kFalhaPendente)) {
    auto kept = json::from_text<Relato>(*text);
    if (kept && kept->quando > quando) return;
  }
  apagar_pendente(s);
}

void nova_falha(const std::shared_ptr<AppState>& s, const CheckOutcome& r) {
  const CommandError& e = *r.error;
  const std::string motivo = e.reason.value_or("outro");
  const uint64_t now = s->clock->unix_seconds();
  {
    ReportsState& reports = reports_state(*s);
    std::lock_guard g(reports.ULTIMA_FALHA_LOCK);
    auto& ultima = reports.ULTIMA_FALHA;
    // The same reason within the window is skipped. With the last "timeout" at 1000, a new one at
    // 1500 is skipped and one at 1600 is sent. A clock set back (now before the stored time) never
    // skips. The time is stored before the id is sought.
    if (ultima && ultima->first == motivo && now >= ultima->second && now - ultima->second < JANELA_MOTIVO) return;
    ultima = std::make_pair(motivo, now);
  }
  auto id = id_instalacao(s->root);
  if (!id) return;
  Relato rel = montar_relato(e, *r.fetch_failure, r.installed, s->clock->unix_seconds());
  rel.id = *id;
  spawn_kept("falha", registrar_falha(s, std::move(rel)));
}

void pendente(const std::shared_ptr<AppState>& s) {
  auto text = read_data_file(s->root, kPendente, bounds::kFalhaPendente);
  if (!text) return;
  auto rel = json::from_text<Relato>(*text);
  if (!rel) {
    apagar_pendente(s);
    return;
  }
  // Kept reports older than 30 days are dropped: one with quando 1,000,000 expires once now passes
  // 3,592,000.
  if (rel->quando + VALIDADE_PENDENTE < s->clock->unix_seconds()) {
    apagar_pendente(s);
    return;
  }
  // Only one resend runs at a time; reenviar_falha_pendente clears the flag when it ends.
  if (reports_state(*s).REENVIANDO_FALHA.exchange(true)) return;
  spawn_kept("falha pendente", reenviar_falha_pendente(s, std::move(*rel)));
}

}  // namespace

std::filesystem::path pending_failure_path(const std::filesystem::path& base) {
  return pasta_launcher(base) / kPendente;
}

Relato montar_relato(const CommandError& e, const FetchFailureDetails& f, bool instalado, uint64_t quando) {
  Relato r;
  r.versao = std::string(VERSAO_LAUNCHER);
  r.motivo = e.reason.value_or("outro");
  r.detalhe = sem_controles(e.detail, {}, 300);
  r.http = e.http;
  // Bytes are capped at 64 MiB and time at one hour; 0 attempts count as 1 and more than 5 count
  // as 5; a seq of 0 is left out.
  r.recebidos = std::min<uint64_t>(f.bytes, 67'108'864);
  r.ms = std::min<uint64_t>(f.elapsed_ms, 3'600'000);
  r.tentativas = f.attempt == 0 ? 1 : std::min<uint32_t>(f.attempt, 5);
  r.instalado = instalado;
  r.seq = f.seq;
  if (r.seq == 0u) r.seq.reset();
  r.quando = quando;
  return r;
}

Task<Desfecho> enviar_falha(std::shared_ptr<AppState> state, Relato r) {
  auto out =
      co_await post_json(state->http, join_url(state->config.reportUrl, "falha"), json::to_text(r), FALHA_LIMIT, 0);
  if (!out) co_return Desfecho::Retry;
  const uint16_t st = out->status;
  if (st >= 200 && st <= 299) co_return Desfecho::Final;
  // 408 and 429 are passing refusals and are retried, so 429 keeps the report while 404 drops it.
  if (st >= 400 && st <= 499 && st != 408 && st != 429) co_return Desfecho::Final;
  co_return Desfecho::Retry;
}

Task<void> registrar_falha(std::shared_ptr<AppState> state, Relato r) {
  // A copy is made before r is moved into the send, so it can still be written to the pending
  // file.
  const Relato kept = r;
  const Desfecho d = co_await enviar_falha(state, std::move(r));
  if (d == Desfecho::Retry) {
    (void)write_data_file(state->root, kPendente, json::to_text(kept));
  } else {
    apagar_pendente(state, kept.quando);
  }
}

Task<void> reenviar_falha_pendente(std::shared_ptr<AppState> state, Relato r) {
  struct Fim {
    ReportsState& reports;
    ~Fim() { reports.REENVIANDO_FALHA.store(false); }
  } fim{reports_state(*state)};
  const uint64_t quando = r.quando;
  const Desfecho d = co_await enviar_falha(state, std::move(r));
  // A retry leaves the pending file as it was, for the next good check.
  if (d == Desfecho::Final) apagar_pendente(state, quando);
}

void check_failure_step(const std::shared_ptr<AppState>& state, const CheckOutcome& outcome) {
  if (outcome.error) {
    // An error without fetch-failure details reports nothing and resends nothing.
    if (outcome.fetch_failure) nova_falha(state, outcome);
    return;
  }
  pendente(state);
}

}  // namespace vl
