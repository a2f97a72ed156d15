// The two long commands of the update engine, each run as a task on the runtime.
#include "commands/answering.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "commands/wiring.hpp"
#include "update/check.hpp"
#include "update/update.hpp"

namespace vl {

namespace {

// Check and update both answer the text from write_status on success, or the body's error as the
// rejection.
Answer answer_of_status(const Result<CheckResult>& r) {
  if (!r) return reject_error(r.error());
  return answer_written(write_status(*r));
}

Task<void> check_task(CommandMessage m) {
  Args a(m.name, m.args);
  auto full = a.get<bool>("full");
  // "full" is required, and a non-boolean value is rejected before any check runs.
  if (!full) co_return m.respond(reject_text(full.error()));
  // The failure-report step is built here and handed in, so the check never reaches the reports
  // itself.
  auto r = co_await check_command(m.state, m.app, *full, check_failure_reports());
  m.respond(answer_of_status(r));
}

Task<void> update_task(CommandMessage m) {
  // Takes no arguments.
  auto r = co_await run_update(m.state, m.app);
  m.respond(answer_of_status(r));
}

// If either task dies, io_failure builds the answer.
void cmd_check(CommandMessage&& m) { spawn_answering(std::move(m), check_task, io_failure); }
void cmd_update(CommandMessage&& m) { spawn_answering(std::move(m), update_task, io_failure); }

}  // namespace

void add_update_commands(CommandTable& t) {
  t.push_back({"check", cmd_check});
  t.push_back({"update", cmd_update});
}

}  // namespace vl
