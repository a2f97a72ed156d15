// The game table: every game client the launcher has queued, started, watches or waits to reopen. It is the
// games' own state; AppState::games holds it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/jogos.hpp"
#include "app/state.hpp"
#include "games/estado_jogo.hpp"

namespace vl {

namespace platform {
class Process;       // a live process the launcher owns
class ProgramWatch;  // the repeated walk that counts the game's processes
}  // namespace platform

// One launch request.
struct PedidoAbertura {
  std::string contaId;  // account id, or "avulsa" for a stand-alone launch
  std::string lang;     // the page's language code when it asked
  // Only for "avulsa": the login and the credential handed to the client (the password hash, or the plain
  // password in local-test mode).
  std::optional<std::pair<std::string, std::string>> credenciais;
};

struct JogoAberto {
  std::string conta;
  std::string apelido;
  EstadoJogo estado = EstadoJogo::fila;
  std::string texto;
  std::optional<std::string> personagem;
  std::optional<uint32_t> nivel;
  std::optional<std::string> mapa;
  std::optional<int32_t> codigo;
  std::vector<Instant> quedas;
  Instant desde{};
  std::optional<Instant> reabrirEm;
  std::shared_ptr<platform::Process> processo;
  uint32_t pid = 0;
  uint64_t criado = 0;
  uint64_t memoria = 0;
  float cpu = 0;
  std::optional<std::pair<uint64_t, Instant>> amostraCpu;
  bool fechadoPeloUsuario = false;
  bool chegouSelecao = false;
};

// The pseudo-id of the stand-alone launch.
inline constexpr std::string_view AVULSA = "avulsa";
// Clients that may run on the machine at once.
inline constexpr uint64_t LIMITE_JOGOS = 6;

// Every field but `lock` is read and changed only under `lock` (travar_jogos).
struct TabelaJogos {
  std::mutex lock;
  std::deque<PedidoAbertura> fila;
  std::optional<std::pair<std::vector<std::string>, Instant>> lote;
  std::optional<Instant> ultimaAbertura;
  std::optional<Instant> ultimaContagem;
  std::map<std::string, JogoAberto> jogos;
  uint64_t processos = 0;
  // Kept from one sampling to the next; only the sampling step uses it.
  std::shared_ptr<platform::ProgramWatch> contagem;
  uint64_t memoriaPc = 0;
  bool mudou = false;
  // Wakes the monitor thread when it rests with nothing to watch: notified after a request is queued.
  std::condition_variable acordar;
};

// The game table of the run.
inline TabelaJogos& tabela_jogos(AppState& s) { return s.games.get(); }

// Takes the table's lock. A holder that failed leaves nothing behind that stops the next one.
inline std::unique_lock<std::mutex> travar_jogos(TabelaJogos& t) { return std::unique_lock<std::mutex>(t.lock); }

// An entry with `desde` as given and every other field empty, absent, 0 or false. The launcher passes its
// clock's time; the default serves fixtures that build tables by hand.
JogoAberto novo_jogo_aberto(std::string conta, std::string apelido, EstadoJogo estado,
                            Instant desde = std::chrono::steady_clock::now());

}  // namespace vl
