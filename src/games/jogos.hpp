// The game table: every game client the launcher has queued, started, watches or waits to reopen.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vl {

namespace platform {
class Process;  // a live process the launcher owns
}

using Instant = std::chrono::steady_clock::time_point;

struct PedidoAbertura {
  std::string id;       // account id, or "avulsa" for a stand-alone launch
  std::string conta;    // game login
  std::string senha;    // password hash handed to the client
  std::string lang;
  std::string apelido;
};

struct JogoAberto {
  std::string conta;
  std::string apelido;
  std::string estado;   // "fila", "abrindo", "selecao", "jogo", "aguardando", …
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

struct TabelaJogos {
  std::deque<PedidoAbertura> fila;
  std::optional<std::pair<std::vector<std::string>, Instant>> lote;
  std::optional<Instant> ultimaAbertura;
  std::optional<Instant> ultimaContagem;
  std::map<std::string, JogoAberto> jogos;
  uint64_t processos = 0;
  uint64_t memoriaPc = 0;
  bool mudou = false;
};

}  // namespace vl
