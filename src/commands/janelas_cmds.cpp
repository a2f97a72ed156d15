// The game-window commands of the page: monitors, arranging, showing and closing game clients.
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "games/janelas.hpp"
#include "games/tabela.hpp"

namespace vl {
namespace {

// Takes no arguments; the monitor list is written as the answer.
void cmd_monitores(CommandMessage&& m) { m.respond(answer_value(monitores())); }

void cmd_jogos_organizar(CommandMessage&& m) {
  Args a(m.name, m.args);
  auto layout = a.get<std::string>("layout");
  if (!layout) return m.respond(reject_text(layout.error()));
  // Both arguments are read before any window is touched. The first one that is missing or
  // unreadable is the answer.
  auto monitor = a.get<uint64_t>("monitor");
  if (!monitor) return m.respond(reject_text(monitor.error()));
  // The game table comes from the shared state. The layout text is passed on without any check
  // here.
  m.respond(answer_value(jogos_organizar(tabela_jogos(*m.state), m.state->root, *layout, *monitor)));
}

void cmd_jogo_fechar(CommandMessage&& m) {
  Args a(m.name, m.args);
  auto id = a.get<std::string>("id");
  if (!id) return m.respond(reject_text(id.error()));
  // Answers null whatever jogo_fechar did, even for an id that names no client.
  jogo_fechar(tabela_jogos(*m.state), *id);
  m.respond(answer_none());
}

void cmd_jogos_fechar_todos(CommandMessage&& m) {
  // Takes no arguments and likewise always answers null.
  jogos_fechar_todos(tabela_jogos(*m.state));
  m.respond(answer_none());
}

void cmd_jogo_mostrar(CommandMessage&& m) {
  Args a(m.name, m.args);
  auto id = a.get<std::string>("id");
  if (!id) return m.respond(reject_text(id.error()));
  m.respond(answer_value(jogo_mostrar(tabela_jogos(*m.state), *id)));
}

}  // namespace

void add_window_commands(CommandTable& t) {
  t.push_back({"monitores", cmd_monitores});
  t.push_back({"jogo_fechar", cmd_jogo_fechar});
  t.push_back({"jogo_mostrar", cmd_jogo_mostrar});
  t.push_back({"jogos_organizar", cmd_jogos_organizar});
  t.push_back({"jogos_fechar_todos", cmd_jogos_fechar_todos});
}

}  // namespace vl
