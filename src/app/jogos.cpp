#include "app/jogos.hpp"

namespace vl {

const TemposJogos& tempos_jogos() {
  static const TemposJogos t;
  return t;
}

JogoAberto novo_jogo_aberto(std::string conta, std::string apelido, std::string estado, Instant desde) {
  JogoAberto j;
  j.conta = std::move(conta);
  j.apelido = std::move(apelido);
  j.estado = std::move(estado);
  j.desde = desde;
  return j;
}

}  // namespace vl
