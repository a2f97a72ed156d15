// The site and report commands: feed, probe, relatar_lag and enviar_crash, each a task on the runtime.
#include "commands/answering.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "reports/crash_send.hpp"
#include "reports/feed.hpp"
#include "reports/lag.hpp"
#include "reports/latencia.hpp"

namespace vl {

namespace {

// enviar_crash never fails: a run that died answers an empty list, and its report folders wait.
Answer no_receipts(std::string) { return answer_value(std::vector<json::RawValue>{}); }

// The task takes the message by value, so the coroutine frame keeps the responder alive across its
// suspension.
Task<void> feed_task(CommandMessage m) {
  Args a(m.name, m.args);
  auto lang = a.get<std::string>("lang");
  // A bad argument answers before any request is made.
  if (!lang) co_return m.respond(reject_text(lang.error()));
  std::string l = *lang;
  auto r = co_await feed_command(m.state, std::move(l));
  if (!r) co_return m.respond(reject_error(r.error()));
  // The feed text is answered exactly as it came back.
  m.respond(answer_written(std::move(*r)));
}

Task<void> probe_task(CommandMessage m) {
  Args a(m.name, m.args);
  auto host = a.get<std::string>("host");
  if (!host) co_return m.respond(reject_text(host.error()));
  auto port = a.get<uint16_t>("port");
  if (!port) co_return m.respond(reject_text(port.error()));
  std::string h = *host;
  auto r = co_await probe_command(std::move(h), *port);
  // A failed probe becomes the rejection through answer_of.
  m.respond(answer_of(r));
}

Task<void> lag_task(CommandMessage m) {
  Args a(m.name, m.args);
  // An absent or null "conta" both give nullopt, while "comentario" is required.
  auto conta = a.get_optional_text("conta");
  if (!conta) co_return m.respond(reject_text(conta.error()));
  auto comentario = a.get<std::string>("comentario");
  if (!comentario) co_return m.respond(reject_text(comentario.error()));
  // Arguments are named before the call (GCC 12: docs/build-notes.md).
  std::optional<std::string> login = *conta;
  std::string texto = *comentario;
  platform::SystemRoots roots;
  auto r = co_await relatar_lag(m.state, std::move(login), std::move(texto), std::move(roots));
  if (!r) co_return m.respond(reject_error(r.error()));
  m.respond(answer_written(std::move(*r)));
}

Task<void> crash_task(CommandMessage m) {
  platform::SystemRoots roots;  // named: see lag_task
  // enviar_crash gives back the receipts text, not a Result, so this task has no rejection path of
  // its own.
  std::string receipts = co_await enviar_crash(m.state, std::move(roots));
  m.respond(answer_written(std::move(receipts)));
}

// The third argument builds the answer when the task dies: an io failure here and in the next two
// lines, the empty list for enviar_crash.
void cmd_feed(CommandMessage&& m) { spawn_answering(std::move(m), feed_task, io_failure); }
void cmd_probe(CommandMessage&& m) { spawn_answering(std::move(m), probe_task, io_failure); }
void cmd_relatar_lag(CommandMessage&& m) { spawn_answering(std::move(m), lag_task, io_failure); }
void cmd_enviar_crash(CommandMessage&& m) { spawn_answering(std::move(m), crash_task, no_receipts); }

}  // namespace

void add_report_commands(CommandTable& t) {
  t.push_back({"feed", cmd_feed});
  t.push_back({"probe", cmd_probe});
  t.push_back({"relatar_lag", cmd_relatar_lag});
  t.push_back({"enviar_crash", cmd_enviar_crash});
}

}  // namespace vl
