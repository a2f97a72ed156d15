/*
 * Returns the manifest's game override, read under its lock, else the configured game.
 */
#include "shared/game_config.hpp"

#include <mutex>

namespace vl {

GameCfg game_config(UpdateCtl& ctl, const Config& config) {
  std::lock_guard g(ctl.game_override_lock);
  return ctl.game_override ? *ctl.game_override : config.game;
}

}  // namespace vl
