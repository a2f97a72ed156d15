// The one shared application state, built at start-up and handed to every command.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "app/clock.hpp"
#include "app/config.hpp"
#include "app/held_state.hpp"
#include "app/http.hpp"
#include "app/runtime.hpp"

namespace vl {

struct UpdateState;   // the update's own state: the plan slot and the cancel flag (update/update_state.hpp)
struct TabelaJogos;   // the games' own state: the game table behind its lock (games/tabela.hpp)
struct ReportsState;  // the reports' own state (reports/reports_state.hpp)

// What check and update share with the rest of the launcher. It lives here, not in update/, because games,
// reports and settings read it and may not include update/ (games read `game_override` through
// game_config). Every field is safe to use from any thread through the operation its comment names.
struct UpdateCtl {
  std::mutex game_override_lock;  // guards `game_override`
  std::optional<GameCfg> game_override;
  std::atomic<bool> busy{false};  // taken by atomic exchange
};

struct AppState {
  Config config;               // fixed for the run
  std::filesystem::path root;  // the game folder; fixed for the run
  std::optional<Local> local;  // present exactly in local-test mode
  HttpClient http;             // no automatic decompression
  HttpClient http_list;        // gzip and brotli announced and decoded
  UpdateCtl update_ctl;
  HeldState<UpdateState> update;
  HeldState<TabelaJogos> games;  // its lock is taken before the accounts lock when both are needed
  HeldState<ReportsState> reports;
  std::shared_ptr<Clock> clock;  // fixed for the run

  AppState(Config c, std::filesystem::path r, std::optional<Local> l, HttpClient h, HttpClient hl,
           std::shared_ptr<Clock> clk = system_clock())
      : config(std::move(c)),
        root(std::move(r)),
        local(std::move(l)),
        http(std::move(h)),
        http_list(std::move(hl)),
        clock(std::move(clk)) {}
};

// The launcher data folder of a base folder: base/user/launcher. Creates nothing.
inline std::filesystem::path pasta_launcher(const std::filesystem::path& base) { return base / "user" / "launcher"; }

}  // namespace vl
