// What only check and update use from one call to the next: the work check leaves for update and the flag that
// cancels either. The busy flag and the game configuration from the manifest are read by games, reports and
// settings too, so they stay in the application state (UpdateCtl). Every member is safe from any thread as its
// comment says.
#pragma once

#include <atomic>
#include <memory>

#include "app/runtime.hpp"
#include "app/state.hpp"
#include "update/plan.hpp"

namespace vl {

struct UpdateState {
  std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);  // atomic ops
  AsyncMutex plan_lock;  // guards `plan`; awaited, never blocks a thread
  std::shared_ptr<UpdatePlan> plan;
};

// The update's state of this application state, made at the first call.
inline UpdateState& update_state(const AppState& s) { return s.update.get(); }

}  // namespace vl
