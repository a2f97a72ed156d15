/*
 * Hands out one supervisor wait set, built on first use.
 */
#include "app/jogos.hpp"

namespace vl {

const TemposJogos& tempos_jogos() {
  static const TemposJogos t;
  return t;
}

}  // namespace vl
