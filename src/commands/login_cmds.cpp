// The typed and local-test log-in commands of the page.
#include "app/data_dir.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "games/fila.hpp"
#include "games/login_local.hpp"

namespace vl {
namespace {

// Reads the four arguments in this order; the first one missing or unreadable answers alone.
void cmd_jogo_abrir_login(CommandMessage&& m) {
  Args a(m.name, m.args);
  auto lang = a.get<std::string>("lang");
  if (!lang) return m.respond(reject_text(lang.error()));
  auto conta = a.get<std::string>("conta");
  if (!conta) return m.respond(reject_text(conta.error()));
  auto senha = a.get<std::string>("senha");
  if (!senha) return m.respond(reject_text(senha.error()));
  auto lembrar = a.get<bool>("lembrar");
  if (!lembrar) return m.respond(reject_text(lembrar.error()));
  m.respond(answer_of(jogo_abrir_login(*m.app, *m.state, *lang, *conta, *senha, *lembrar)));
}

// The remembered login only; its password never leaves the native side.
void cmd_local_login(CommandMessage&& m) {
  // Stays nullopt, and so answers null, outside local mode or when nothing is saved.
  std::optional<std::string> login;
  if (m.state->local)
    if (auto l = ler_login_local(m.state->root)) login = std::move(l->first);
  m.respond(answer_value(login));
}

void cmd_local_esquecer(CommandMessage&& m) {
  // Outside local mode nothing is removed. A failed removal is ignored, and null answers either
  // way.
  if (m.state->local) (void)remove_data_file(m.state->root, "login-local.dat");
  m.respond(answer_none());
}

Result<void> jogo_abrir_local_salvo(AppHandle& app, AppState& s, std::string_view lang) {
  // Not being local and having nothing saved both reject as "login-empty" with an empty detail, so
  // the page sees one case.
  if (!s.local) return std::unexpected(CommandError::make("login-empty", ""));
  // Readiness is checked before the saved file is read.
  if (auto r = ensure_launch_ready(s); !r) return r;
  auto salvo = ler_login_local(s.root);
  if (!salvo) return std::unexpected(CommandError::make("login-empty", ""));
  // The saved login and password are queued as one separate launch. Unlike jogos_abrir,
  // apply_after_launch then always runs.
  enfileirar_avulsa(tabela_jogos(s), salvo->first, salvo->second, lang, s.clock->steady_now());
  apply_after_launch(app, s.root);
  return {};
}

void cmd_jogo_abrir_local_salvo(CommandMessage&& m) {
  Args a(m.name, m.args);
  auto lang = a.get<std::string>("lang");
  if (!lang) return m.respond(reject_text(lang.error()));
  m.respond(answer_of(jogo_abrir_local_salvo(*m.app, *m.state, *lang)));
}

}  // namespace

void add_login_commands(CommandTable& t) {
  t.push_back({"local_login", cmd_local_login});
  t.push_back({"local_esquecer", cmd_local_esquecer});
  t.push_back({"jogo_abrir_login", cmd_jogo_abrir_login});
  t.push_back({"jogo_abrir_local_salvo", cmd_jogo_abrir_local_salvo});
}

}  // namespace vl
