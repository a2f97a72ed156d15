// The command table. Each area adds its own commands; invoke_handler looks them up by exact name.
#pragma once

#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"

namespace vl {

// A command answers within `run` or starts a task on the runtime that answers later; callers need not know.
struct CommandEntry {
  std::string_view name;
  void (*run)(CommandMessage&& msg);
};

using CommandTable = std::vector<CommandEntry>;

void add_core_commands(CommandTable& t);      // info, cancel, open_url, open_folder
void add_update_commands(CommandTable& t);    // check, update
void add_settings_commands(CommandTable& t);  // get_prefs, set_prefs, get_game_settings, set_game_settings
void add_account_commands(CommandTable& t);   // conta_salvar, contas_marcar, contas_listar, conta_remover
void add_report_commands(CommandTable& t);    // feed, probe, relatar_lag, enviar_crash
void add_game_commands(CommandTable& t);      // jogos_abrir, jogos_painel, jogo_aguardar
void add_window_commands(CommandTable& t);  // monitores, jogos_organizar, jogo_fechar, jogos_fechar_todos, jogo_mostrar
void add_login_commands(CommandTable& t);   // jogo_abrir_login, local_login, local_esquecer, jogo_abrir_local_salvo

}  // namespace vl
