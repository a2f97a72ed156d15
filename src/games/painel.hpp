// The games panel: every game the launcher handles with its figures, sampled every 2 s, pushed to the page
// as the event "jogos" whenever the table changed, and answered by jogos_painel.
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

struct JogoPainel {
  std::string contaId;
  std::string conta;
  std::string apelido;
  EstadoJogo estado = EstadoJogo::fila;
  std::optional<std::string> personagem;
  std::optional<uint32_t> nivel;
  std::optional<std::string> mapa;
  std::optional<int32_t> codigo;
  std::string texto;
  std::optional<uint64_t> reabrirEm;  // whole seconds left, rounded up
  uint64_t tentativa = 0;             // reopen attempts inside the drop window
  uint64_t memoria = 0;
  float cpu = 0;
  bool operator==(const JogoPainel&) const = default;
};

struct Painel {
  std::vector<JogoPainel> jogos;
  uint64_t abertos = 0;
  uint64_t limite = LIMITE_JOGOS;
  uint64_t memoriaJogos = 0;
  uint64_t memoriaPc = 0;
  float cpuJogos = 0;
};

// Whether key `a` comes before key `b`: saved accounts in their stored order, then the rest by their bytes.
bool comparar_por_ordem(const std::vector<std::string>& ordem, std::string_view a, std::string_view b);

// Builds the panel as of `agora`; the caller holds the table's lock (the accounts lock is taken after it).
Painel montar_painel(const TabelaJogos& t, const std::filesystem::path& base, Instant agora);
std::string serializar_painel(const Painel& p);

// Process count and memory and processor figures, at most every `amostra`.
void passo_amostra(AppState& s, float processadores, Instant agora);
// Pushes "jogos" when the table changed; the accounts of `base` give the order.
void passo_painel(AppHandle& app, TabelaJogos& t, const std::filesystem::path& base, Instant agora);

}  // namespace vl
