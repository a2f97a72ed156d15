// The monotonic instant the games count time in, and the waits of the supervisor.
#pragma once

#include <chrono>

namespace vl {

using Instant = std::chrono::steady_clock::time_point;

// The waits of the supervisor, measured on the application's clock.
struct TemposJogos {
  std::chrono::nanoseconds tick{std::chrono::milliseconds(250)};
  std::chrono::nanoseconds vigia{std::chrono::milliseconds(400)};
  std::chrono::nanoseconds amostra{std::chrono::seconds(2)};
  std::chrono::nanoseconds intervalo_abertura{std::chrono::seconds(4)};
  std::chrono::nanoseconds espera_queda{std::chrono::seconds(10)};
  std::chrono::nanoseconds espera_longa{std::chrono::seconds(30)};
  std::chrono::nanoseconds desiste_reabrindo{std::chrono::seconds(120)};
  std::chrono::nanoseconds janela_quedas{std::chrono::seconds(600)};
  std::chrono::nanoseconds lote_base{std::chrono::seconds(45)};
  std::chrono::nanoseconds lote_por_conta{std::chrono::seconds(4)};
};
const TemposJogos& tempos_jogos();

}  // namespace vl
