// The monitor thread: takes over the clients an earlier launcher left running, then runs the supervisor step
// for the life of the program.
#pragma once

#include <memory>

#include "app/clock.hpp"
#include "app/state.hpp"
#include "app/app_handle.hpp"
#include "games/tabela.hpp"

namespace vl {

// The thread's body; never returns.
[[noreturn]] void monitorar_jogos(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state);

// Takes over the clients listed in abertos.json that still run the game's executable and stores the machine's
// memory. Holds the table's lock throughout.
void readotar_jogos(AppState& s);

// Rests the monitor thread while the table has nothing to watch (no client, request, batch or change to push):
// until a tick before the next process count is due, or until a request is queued. Returns at once otherwise.
void esperar_trabalho(TabelaJogos& t, Clock& clock);

// One supervisor step: launch, watch, timers and batch, sampling, panel event.
void tick_jogos(AppHandle& app, AppState& s, float processadores, Instant& anterior_vigia);

}  // namespace vl
