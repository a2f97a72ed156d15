// The site and report commands: feed, probe, relatar_lag and enviar_crash, each a task on the runtime.
// Registering them also installs the failure step that check runs after its flow.
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "reports/falha.hpp"
#include "reports/feed.hpp"
#include "reports/latencia.hpp"

namespace vl {

namespace {

Task<void> feed_task(CommandMessage m) {
  Args a(m.name, m.args);
  auto lang = a.get<std::string>("lang");
  if (!lang) co_return m.respond(reject_text(lang.error()));
  auto r = co_await feed_command(m.state, *lang);
  if (!r) co_return m.respond(reject_error(r.error()));
  m.respond(Answer{true, std::move(*r)});
}

Task<void> probe_task(CommandMessage m) {
  Args a(m.name, m.args);
  auto host = a.get<std::string>("host");
  if (!host) co_return m.respond(reject_text(host.error()));
  auto port = a.get<uint16_t>("port");
  if (!port) co_return m.respond(reject_text(port.error()));
  auto r = co_await probe_command(*host, *port);
  m.respond(answer_of(r));
}

void cmd_feed(CommandMessage&& m) { spawn(feed_task(std::move(m))); }
void cmd_probe(CommandMessage&& m) { spawn(probe_task(std::move(m))); }

}  // namespace

void add_report_commands(CommandTable& t) {
  // The table is built before the first command runs, so check never runs without its failure step.
  instalar_passo_falha();
  t.push_back({"feed", CommandKind::Async, cmd_feed});
  t.push_back({"probe", CommandKind::Async, cmd_probe});
}

}  // namespace vl
