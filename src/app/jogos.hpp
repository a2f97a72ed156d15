// The game table: every game client the launcher has queued, started, watches or waits to reopen.
#pragma once

#include <chrono>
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

namespace vl {

namespace platform {
class Process;       // a live process the launcher owns
class ProgramWatch;  // the repeated walk that counts the game's processes
}  // namespace platform

using Instant = std::chrono::steady_clock::time_point;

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
  std::string estado;  // "fila", "abrindo", "selecao", "jogo", "aguardando", …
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

// Lives in AppState::games behind AppState::games_lock (travar_jogos).
struct TabelaJogos {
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
};

// The waits of the supervisor, measured on the application's clock.
struct TemposJogos {
  std::chrono::nanoseconds tick{std::chrono::milliseconds(250)};
  std::chrono::nanoseconds vigia{std::chrono::milliseconds(400)};
  std::chrono::nanoseconds amostra{std::chrono::seconds(2)};
  std::chrono::nanoseconds intervalo_abertura{std::chrono::seconds(4)};
  std::chrono::nanoseconds espera_queda{std::chrono::seconds(10)};
  std::chrono::nanoseconds espera_longa{std::chrono::seconds(30)};
  std::chrono::nanoseconds desiste_reabrindo{std::chrono::seconds(120)};
  std::chrono::nanoseconds janela_quedas{std::chrono::seconds(600)};
  std::chrono::nanoseconds lote_base{std::chrono::seconds(45)};
  std::chrono::nanoseconds lote_por_conta{std::chrono::seconds(4)};
};
const TemposJogos& tempos_jogos();

// Takes the table's lock. A holder that failed leaves nothing behind that stops the next one.
inline std::unique_lock<std::mutex> travar_jogos(std::mutex& lock) { return std::unique_lock<std::mutex>(lock); }

// An entry with `desde` as given and every other field empty, absent, 0 or false. The launcher passes its
// clock's time; the default serves fixtures that build tables by hand.
JogoAberto novo_jogo_aberto(std::string conta, std::string apelido, std::string estado,
                            Instant desde = std::chrono::steady_clock::now());

}  // namespace vl
