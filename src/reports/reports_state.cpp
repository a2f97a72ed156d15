/*
 * Copies the lag target out under its lock; callers then hold no lock.
 */
#include "reports/reports_state.hpp"

namespace vl {

std::optional<std::pair<std::string, uint16_t>> ReportsState::alvo_lag() {
  std::lock_guard g(ALVO_LAG_LOCK);
  return ALVO_LAG;
}

ReportsState& reports_state(AppState& s) { return s.reports.get(); }

}  // namespace vl
