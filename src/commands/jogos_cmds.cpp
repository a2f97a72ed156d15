// The game commands of the page: queueing launches, the games panel, and waiting to reopen.
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "games/fila.hpp"
#include "games/painel.hpp"
#include "games/vigia.hpp"

namespace vl {
namespace {

// All three arguments are read before the launch readiness check. Nothing is queued unless each of
// them reads.
void cmd_jogos_abrir(CommandMessage&& m) {
  Args a(m.name, m.args);
  auto ids = a.get<std::vector<std::string>>("ids");
  if (!ids) return m.respond(reject_text(ids.error()));
  auto lang = a.get<std::string>("lang");
  if (!lang) return m.respond(reject_text(lang.error()));
  auto automatico = a.get<bool>("auto");
  if (!automatico) return m.respond(reject_text(automatico.error()));
  AppState& s = *m.state;
  // A launch that isn't ready rejects with its own error before any account is queued.
  if (auto r = ensure_launch_ready(s); !r) return m.respond(reject_error(r.error()));
  auto n = enfileirar_contas(tabela_jogos(s), s.root, *ids, *lang, s.clock->steady_now());
  if (!n) return m.respond(reject_error(n.error()));
  // Runs only when the page asked for the launch itself and at least one account was queued. For
  // example, auto true, or n of 0, skips it.
  if (!*automatico && *n != 0) apply_after_launch(*m.app, s.root);
  m.respond(answer_value(*n));
}

void cmd_jogos_painel(CommandMessage&& m) {
  Painel p;
  {
    // The lock from travar_jogos lasts only while the panel is built. Writing the text and
    // answering happen after it is released.
    TabelaJogos& t = tabela_jogos(*m.state);
    auto g = travar_jogos(t);
    p = montar_painel(t, m.state->root, m.state->clock->steady_now());
  }
  // The panel has its own writer, and its text is answered as it stands.
  m.respond(answer_written(serializar_painel(p)));
}

void cmd_jogo_aguardar(CommandMessage&& m) {
  Args a(m.name, m.args);
  auto id = a.get<std::string>("id");
  if (!id) return m.respond(reject_text(id.error()));
  // Always answers null, with the current steady time passed on.
  jogo_aguardar(tabela_jogos(*m.state), *id, m.state->clock->steady_now());
  m.respond(answer_none());
}

}  // namespace

void add_game_commands(CommandTable& t) {
  t.push_back({"jogos_abrir", cmd_jogos_abrir});
  t.push_back({"jogos_painel", cmd_jogos_painel});
  t.push_back({"jogo_aguardar", cmd_jogo_aguardar});
}

}  // namespace vl
