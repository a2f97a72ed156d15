#include "app/jogos.hpp"

#include <cstdlib>

namespace vl {

const TemposJogos& tempos_jogos() {
  static const TemposJogos t = [] {
    TemposJogos t;
    const char* v = std::getenv("VL_TEST_TIME_SCALE");
    if (!v || !*v) return t;
    char* end = nullptr;
    double f = std::strtod(v, &end);
    if (*end != '\0' || !(f > 0.0) || f > 1.0) return t;
    auto scale = [f](std::chrono::nanoseconds& d) {
      d = std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(d.count()) * f));
    };
    scale(t.tick);
    scale(t.vigia);
    scale(t.amostra);
    scale(t.intervalo_abertura);
    scale(t.espera_queda);
    scale(t.espera_longa);
    scale(t.desiste_reabrindo);
    scale(t.janela_quedas);
    scale(t.lote_base);
    scale(t.lote_por_conta);
    return t;
  }();
  return t;
}

}  // namespace vl
