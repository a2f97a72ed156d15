// What the reports keep from one call to the next for a run of the launcher: the spacing of lag reports, the
// latency run's flags and the lag target a fresh feed named, and the guards of the crash sender and of the
// failure reports. One per application state; every member is safe from any thread as its comment says.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/state.hpp"

namespace vl {

struct ReportsState {
  std::atomic<uint64_t> ULTIMO_LAG{0};  // Unix seconds of the last lag report the service accepted

  std::mutex ALVO_LAG_LOCK;  // guards ALVO_LAG
  // The server the lag report measures (host, port); none until a fresh feed names a valid "vps".
  std::optional<std::pair<std::string, uint16_t>> ALVO_LAG;
  std::atomic<bool> PING_RODANDO{false};     // a latency run is under way; taken by atomic exchange
  std::atomic<uint64_t> FIM_RODADA_PING{0};  // Unix seconds at which the last latency run ended

  std::atomic<bool> ENVIANDO_CRASH{false};  // the crash sender runs; taken by atomic exchange

  std::mutex ULTIMA_FALHA_LOCK;                                  // guards ULTIMA_FALHA
  std::optional<std::pair<std::string, uint64_t>> ULTIMA_FALHA;  // (motivo, Unix seconds) of the last report
  std::atomic<bool> REENVIANDO_FALHA{false};                     // a pending report is being sent again

  // The lag target, read under its lock.
  std::optional<std::pair<std::string, uint16_t>> alvo_lag();
};

// The reports' state of this application state, made at the first call.
ReportsState& reports_state(AppState& s);

}  // namespace vl
