// Watching game clients: their ends (result code, crash collection, wrong-password mark, reopen decision),
// their status files while they run, the reopen timers and the arrangement batch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "app/app_handle.hpp"
#include "games/tabela.hpp"

namespace vl {

// The state word on a status file's first line.
enum class PalavraStatus : uint8_t {
  nenhuma,  // an empty line, or no file
  entrou,   // "entrou": character selection
  jogo,     // "jogo": in the game
  saiu,     // "saiu": left normally
  erro,     // "erro": ended with an error
  outra,    // any other word: says nothing, yet is not the empty line local-test mode reads as a normal end
};

// What a client's status file says.
struct StatusJogo {
  PalavraStatus estado = PalavraStatus::nenhuma;
  std::optional<int32_t> codigo;
  std::string texto;                      // at most 300 characters
  std::optional<std::string> personagem;  // at most 48 characters
  std::optional<uint32_t> nivel;
  std::optional<std::string> mapa;  // at most 48 characters
  bool operator==(const StatusJogo&) const = default;
};

// The bytes of a status file (Latin-1, lines ending in LF or CR LF) as its fields.
StatusJogo interpretar_status_jogo(std::string_view bytes);
// A status file holds six short lines; one longer than this reads as a file that cannot be read.
inline constexpr uint64_t MAX_STATUS_JOGO = 64 * 1024;
// A status file; nothing when it cannot be read. One inside the game folder `base` is read beneath it,
// never through a link.
std::optional<StatusJogo> ler_linhas_status(const std::filesystem::path& base, const std::filesystem::path& p);
// The status of one account's client: its own file, else jogo.txt when only one client is watched.
StatusJogo ler_status_jogo(const std::filesystem::path& base, std::string_view id, bool unico);

// The result code of a run from the status word and the exit code.
int32_t codigo_resultado(const StatusJogo& st, uint32_t saida, bool local);

// The attempts still inside the drop window (and any later than now).
void esquecer_tentativas_antigas(std::vector<Instant>& quedas, Instant agora);

// The watch step: at most every `vigia` since `anterior`, which it moves to `agora` when it runs.
void passo_vigia(AppHandle& app, AppState& s, Instant agora, Instant& anterior);

// Reopen timers (event "reabrir") and the arrangement batch, with the preferences and accounts of `base`.
void passo_timers(AppHandle& app, TabelaJogos& t, const std::filesystem::path& base, Instant agora);

// An entry without a client waits to be reopened after espera_longa (command jogo_aguardar); one with a
// client, or none, is left alone.
void jogo_aguardar(TabelaJogos& t, const std::string& id, Instant agora);

}  // namespace vl
