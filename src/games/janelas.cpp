// Monitors, a game client's main window, focusing and arranging, over the platform's window system.
#include <algorithm>

#include "games/janelas.hpp"

namespace vl {

namespace {

Monitor monitor_de(const platform::DisplayMonitor& d) {
  Monitor m;
  m.largura = d.area.width;
  m.altura = d.area.height;
  m.trabalhoEsquerda = d.work.left;
  m.trabalhoTopo = d.work.top;
  m.trabalhoLargura = d.work.width;
  m.trabalhoAltura = d.work.height;
  m.esquerda = d.area.left;
  m.principal = d.primary;
  return m;
}

}  // namespace

std::vector<Monitor> listar_monitores(platform::WindowSystem& ws) {
  std::vector<Monitor> out;
  for (const auto& d : ws.monitors()) out.push_back(monitor_de(d));
  return out;
}

std::vector<Monitor> listar_monitores() {
  platform::WindowSystem ws;
  return listar_monitores(ws);
}

std::optional<platform::WindowId> janela_do_jogo(platform::WindowSystem& ws, uint32_t pid) {
  std::optional<platform::WindowId> melhor;
  // Starting at -1 lets a window whose rectangle can't be read (area 0) still be chosen.
  int64_t maior = -1;
  for (auto w : ws.process_windows(pid)) {
    const auto r = ws.window_rect(w);
    const int64_t a = r ? static_cast<int64_t>(r->width) * r->height : 0;
    if (a >= maior) {  // on equal areas the later window wins
      maior = a;
      melhor = w;
    }
  }
  return melhor;
}

std::optional<platform::WindowId> janela_do_jogo(uint32_t pid) {
  platform::WindowSystem ws;
  return janela_do_jogo(ws, pid);
}

bool focar_janela(platform::WindowSystem& ws, platform::WindowId w) { return ws.focus(w); }

bool focar_janela(platform::WindowId w) {
  platform::WindowSystem ws;
  return focar_janela(ws, w);
}

void organizar_janelas(platform::WindowSystem& ws, const std::vector<platform::WindowId>& janelas,
                       std::string_view layout, uint64_t indice) {
  if (janelas.empty()) return;
  // An index beyond the list falls back to the first monitor.
  const auto monitor = escolher_monitor(listar_monitores(ws), indice);
  if (!monitor) return;

  std::vector<platform::WindowId> mantidas;
  std::vector<JanelaMedida> medidas;
  for (auto w : janelas) {
    // Restoring before measuring makes the rectangle the restored one.
    if (ws.minimized(w)) ws.restore(w);
    const auto r = ws.window_rect(w);
    if (!r) continue;  // gone or unreadable: left where it is
    mantidas.push_back(w);
    medidas.push_back(JanelaMedida{r->width, r->height, ws.frame_borders(w)});
  }
  // When no window could be measured, nothing is moved or focused.
  if (mantidas.empty()) return;

  // pos lines up with mantidas by index, since both lists skip the same windows.
  const auto pos = posicoes_layout(*monitor, layout, medidas);
  // Last to first: in a cascade each placed window goes on top, so the first ends on top of them all.
  const bool cascata = layout == "cascata";
  // Runs k from size−1 down to 0; the cascade flag goes to each move.
  for (size_t k = mantidas.size(); k-- > 0;) ws.move(mantidas[k], pos[k].x, pos[k].y, cascata);
  ws.focus(mantidas.front());
}

void organizar_janelas(const std::vector<platform::WindowId>& janelas, std::string_view layout, uint64_t indice) {
  // An empty list opens no window system.
  if (janelas.empty()) return;
  platform::WindowSystem ws;
  organizar_janelas(ws, janelas, layout, indice);
}

std::vector<MonitorView> monitores() {
  std::vector<MonitorView> out;
  // The page gets only the monitor's size and whether it is the primary one.
  for (const auto& m : listar_monitores()) out.push_back(MonitorView{m.largura, m.altura, m.principal});
  return out;
}

}  // namespace vl
