// Failure reports: a check that could not fetch the manifest tells the web service why, at most once per
// 600 s for the same reason; a report that could not be delivered for a passing reason waits in
// falha-pendente.json for the next good check. All in the background: check's answer never changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/runtime.hpp"
#include "app/state.hpp"
#include "shared/fetch_failure.hpp"
#include "util/json.hpp"

namespace vl {

struct Relato {
  std::string id;
  std::string versao;
  std::string motivo;
  std::string detalhe;
  std::optional<uint16_t> http;
  uint64_t recebidos = 0;
  uint64_t ms = 0;
  uint32_t tentativas = 0;
  bool instalado = false;
  std::optional<uint64_t> seq;
  uint64_t quando = 0;
  bool operator==(const Relato&) const = default;
};

enum class Desfecho { Final, Retry };

// Where the pending report of the game folder `base` is kept (read and written beneath the game folder).
std::filesystem::path pending_failure_path(const std::filesystem::path& base);

// The report of a failed manifest fetch (without the 600 s rule and the id, which the caller adds).
Relato montar_relato(const CommandError& e, const FetchFailureDetails& f, bool instalado, uint64_t quando);

// POSTs the report to "falha": 2xx and 4xx other than 408 and 429 are final, everything else retries.
Task<Desfecho> enviar_falha(std::shared_ptr<AppState> state, Relato r);
Task<void> registrar_falha(std::shared_ptr<AppState> state, Relato r);
Task<void> reenviar_falha_pendente(std::shared_ptr<AppState> state, Relato r);

// What the failure step learns of a check flow that answered.
struct CheckOutcome {
  std::optional<CommandError> error;                 // the answer's non-fatal error
  std::optional<FetchFailureDetails> fetch_failure;  // set when the manifest fetch failed for good
  bool installed = false;
};

// The step run after a check flow that answered (outside local-test mode); it only starts background tasks:
// a report of a failed manifest fetch, or the resending of a pending report after a check without error.
void check_failure_step(const std::shared_ptr<AppState>& state, const CheckOutcome& outcome);

}  // namespace vl

namespace vl::json {
template <>
struct Record<Relato> {
  static constexpr std::string_view name = "Relato";
  static constexpr auto fields = std::make_tuple(
      req("id", &Relato::id), req("versao", &Relato::versao), req("motivo", &Relato::motivo),
      req("detalhe", &Relato::detalhe), opt("http", &Relato::http), req("recebidos", &Relato::recebidos),
      req("ms", &Relato::ms), req("tentativas", &Relato::tentativas), req("instalado", &Relato::instalado),
      opt("seq", &Relato::seq), req("quando", &Relato::quando));
};
}  // namespace vl::json
