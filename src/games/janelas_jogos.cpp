// The game-window commands' bodies over the game table: arranging, showing and closing running clients.
// The table's lock is held only to read or change entries; every window call comes after it is released.
#include <algorithm>
#include <optional>

#include "shared/contas.hpp"
#include "games/janelas.hpp"
#include "games/tabela.hpp"
#include "platform/process.hpp"

namespace vl {

namespace {

// The process id of the entry's client, while the launcher owns one.
std::optional<uint32_t> pid_do_jogo(TabelaJogos& t, const std::string& id) {
  auto lock = travar_jogos(t);
  auto it = t.jogos.find(id);
  if (it == t.jogos.end() || !it->second.processo) return std::nullopt;
  return it->second.pid;
}

}  // namespace

uint64_t jogos_organizar(TabelaJogos& t, const std::filesystem::path& base, std::string_view layout, uint64_t monitor) {
  std::vector<std::string> ids;
  for (const auto& c : ler_contas_travado(base)) ids.push_back(c.id);
  ids.emplace_back(AVULSA);

  std::vector<uint32_t> pids;
  {
    auto lock = travar_jogos(t);
    for (const auto& id : ids) {
      auto it = t.jogos.find(id);
      if (it != t.jogos.end() && it->second.processo) pids.push_back(it->second.pid);
    }
  }
  platform::WindowSystem ws;
  std::vector<platform::WindowId> janelas;
  for (auto pid : pids)
    if (auto w = janela_do_jogo(ws, pid)) janelas.push_back(*w);
  organizar_janelas(ws, janelas, layout, monitor);
  return janelas.size();
}

namespace {

// The window system is opened on the first client that has windows to close; dropping queued entries
// needs none.
void fechar(TabelaJogos& t, std::optional<platform::WindowSystem>& ws, const std::string& id) {
  uint32_t pid = 0;
  {
    auto lock = travar_jogos(t);
    auto it = t.jogos.find(id);
    if (it == t.jogos.end()) return;
    JogoAberto& j = it->second;
    if (!j.processo) {
      t.jogos.erase(it);
      std::erase_if(t.fila, [&](const PedidoAbertura& p) { return p.contaId == id; });
      t.mudou = true;
      return;
    }
    // The watch step sees the end and does not reopen it; the table changes then.
    j.fechadoPeloUsuario = true;
    j.reabrirEm.reset();
    pid = j.pid;
  }
  if (!ws) ws.emplace();
  for (auto w : ws->process_windows(pid)) ws->close(w);
}

}  // namespace

void jogo_fechar(TabelaJogos& t, const std::string& id) {
  std::optional<platform::WindowSystem> ws;
  fechar(t, ws, id);
}

void jogos_fechar_todos(TabelaJogos& t) {
  std::vector<std::string> ids;
  {
    auto lock = travar_jogos(t);
    for (const auto& [id, j] : t.jogos) ids.push_back(id);
  }
  std::optional<platform::WindowSystem> ws;
  for (const auto& id : ids) fechar(t, ws, id);
}

bool jogo_mostrar(TabelaJogos& t, const std::string& id) {
  const auto pid = pid_do_jogo(t, id);
  if (!pid) return false;
  platform::WindowSystem ws;
  const auto w = janela_do_jogo(ws, *pid);
  return w && focar_janela(ws, *w);
}

}  // namespace vl
