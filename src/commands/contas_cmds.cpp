// The saved-account commands of the page.
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "shared/contas.hpp"

namespace vl {
namespace {

// A missing or unreadable "v" answers the argument layer's text before the saved accounts are
// touched. Otherwise conta_salvar's result answers: its value, null, or its error as the
// rejection.
void cmd_conta_salvar(CommandMessage&& m) {
  Args a(m.name, m.args);
  auto v = a.get<ContaEdit>("v");
  if (!v) return m.respond(reject_text(v.error()));
  m.respond(answer_of(conta_salvar(m.state->root, *v)));
}

void cmd_contas_marcar(CommandMessage&& m) {
  Args a(m.name, m.args);
  auto ids = a.get<std::vector<std::string>>("ids");
  if (!ids) return m.respond(reject_text(ids.error()));
  m.respond(answer_of(contas_marcar(m.state->root, *ids)));
}

// Takes no arguments and has no rejection path: the list is written as it stands.
void cmd_contas_listar(CommandMessage&& m) { m.respond(answer_value(contas_listar(m.state->root))); }

void cmd_conta_remover(CommandMessage&& m) {
  Args a(m.name, m.args);
  auto id = a.get<std::string>("id");
  if (!id) return m.respond(reject_text(id.error()));
  m.respond(answer_of(conta_remover(m.state->root, *id)));
}

}  // namespace

// Names must be unique across the whole table, because invoke_handler runs the first entry whose
// name matches.
void add_account_commands(CommandTable& t) {
  t.push_back({"conta_salvar", cmd_conta_salvar});
  t.push_back({"contas_listar", cmd_contas_listar});
  t.push_back({"conta_remover", cmd_conta_remover});
  t.push_back({"contas_marcar", cmd_contas_marcar});
}

}  // namespace vl
