// The game start configuration in force, which check sets from the manifest and launches read.
#pragma once

#include "app/config.hpp"
#include "app/state.hpp"

namespace vl {

// The last manifest's configuration, else the built-in one.
GameCfg game_config(UpdateCtl& ctl, const Config& config);

}  // namespace vl
