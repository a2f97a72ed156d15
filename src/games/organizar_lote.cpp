/*
 * Finds each pid's main game window, skipping pids without one, and arranges the windows only when
 * two or more were found.
 */
#include "games/organizar_lote.hpp"

#include "games/janelas.hpp"

namespace vl {

void organizar_apos_lote(const std::vector<uint32_t>& pids, const std::string& layout, uint32_t monitor) {
  platform::WindowSystem ws;
  std::vector<platform::WindowId> janelas;
  for (auto pid : pids)
    if (auto w = janela_do_jogo(ws, pid)) janelas.push_back(*w);
  if (janelas.size() >= 2) organizar_janelas(ws, janelas, layout, monitor);
}

}  // namespace vl
