// Game windows and monitors: the monitors a player can arrange over, the main window of a game client,
// bringing one to the front, the three layouts, and closing clients from the launcher.
//
// Window work is best effort throughout: a call that fails leaves the window where it was and answers no
// error. The game table's lock is never held while windows are looked for, moved, focused or closed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/janelas.hpp"
#include "util/json.hpp"

namespace vl {

struct TabelaJogos;

struct Monitor {
  int32_t largura = 0;
  int32_t altura = 0;
  int32_t trabalhoEsquerda = 0;
  int32_t trabalhoTopo = 0;
  int32_t trabalhoLargura = 0;
  int32_t trabalhoAltura = 0;
  int32_t esquerda = 0;
  bool principal = false;
  bool operator==(const Monitor&) const = default;
};

// What the page sees of a monitor.
struct MonitorView {
  int32_t largura = 0;
  int32_t altura = 0;
  bool principal = false;
};

// One window to be placed: its rectangle's size and how far that rectangle reaches beyond the visible
// frame. The layouts place the visible frame.
struct JanelaMedida {
  int32_t largura = 0;  // window rectangle
  int32_t altura = 0;
  platform::Borders bordas;
};

struct Posicao {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Posicao&) const = default;
};

// The monitor an arrangement uses: the one at `indice`, the first of the list when the index lies beyond
// it, none for an empty list.
std::optional<Monitor> escolher_monitor(const std::vector<Monitor>& monitores, uint64_t indice);

// Where each window's rectangle goes, in the order given, for "grade", "principal" or "cascata" (any other
// word is "grade") over the monitor's work area. Windows are only moved: a window larger than the area is
// put at its top-left corner.
std::vector<Posicao> posicoes_layout(const Monitor& m, std::string_view layout,
                                     const std::vector<JanelaMedida>& janelas);

// Each takes the window system a piece of work goes through; the forms without one open their own.
// Primary first, then by left edge.
std::vector<Monitor> listar_monitores(platform::WindowSystem& ws);
std::vector<Monitor> listar_monitores();
// The largest shown or minimised unowned top-level window of the process; later in the system's order
// on equal areas.
std::optional<platform::WindowId> janela_do_jogo(platform::WindowSystem& ws, uint32_t pid);
std::optional<platform::WindowId> janela_do_jogo(uint32_t pid);
bool focar_janela(platform::WindowSystem& ws, platform::WindowId w);
bool focar_janela(platform::WindowId w);
// Restores minimised windows, places them by the layout and brings the first to the front.
void organizar_janelas(platform::WindowSystem& ws, const std::vector<platform::WindowId>& janelas,
                       std::string_view layout, uint64_t monitor);
void organizar_janelas(const std::vector<platform::WindowId>& janelas, std::string_view layout, uint64_t monitor);

// The commands' bodies. jogos_organizar places the saved accounts' clients of the game folder `base` in the
// accounts' stored order, the stand-alone one last.
std::vector<MonitorView> monitores();
uint64_t jogos_organizar(TabelaJogos& t, const std::filesystem::path& base, std::string_view layout, uint64_t monitor);
void jogo_fechar(TabelaJogos& t, const std::string& id);
void jogos_fechar_todos(TabelaJogos& t);
bool jogo_mostrar(TabelaJogos& t, const std::string& id);

template <>
struct json::Record<MonitorView> {
  static constexpr std::string_view name = "Monitor";
  static constexpr auto fields =
      std::make_tuple(json::req("largura", &MonitorView::largura), json::req("altura", &MonitorView::altura),
                      json::req("principal", &MonitorView::principal));
};

}  // namespace vl
