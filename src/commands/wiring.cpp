#include "commands/wiring.hpp"

#include "reports/falha.hpp"

namespace vl {

CheckFailureStep check_failure_reports() {
  return [](const std::shared_ptr<AppState>& state, const Result<CheckResult>& r) {
    // A check that was refused (busy, bad arguments) has nothing to report.
    if (!r) return;
    check_failure_step(state, CheckOutcome{r->error, r->fetch_failure, r->installed});
  };
}

}  // namespace vl
