/*
 * Builds a table entry from its account, nickname, state and start time; every other field keeps
 * its default.
 */
#include "games/tabela.hpp"

#include <chrono>

namespace vl {

JogoAberto novo_jogo_aberto(std::string conta, std::string apelido, EstadoJogo estado, Instant desde) {
  JogoAberto j;
  j.conta = std::move(conta);
  j.apelido = std::move(apelido);
  j.estado = estado;
  j.desde = desde;
  return j;
}

}  // namespace vl
