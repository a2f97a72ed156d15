// Starting game clients: the launch step of the supervisor, the files that list and describe running
// clients, and the process questions the watch, the panel and the re-adoption share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/config.hpp"
#include "app/state.hpp"
#include "app/app_handle.hpp"
#include "app/state.hpp"
#include "platform/process.hpp"
#include "util/json.hpp"

namespace vl {

// One element of abertos.json: a client the launcher tracks, so a later launcher can take it over.
struct Aberto {
  std::string id;
  uint32_t pid = 0;
  uint64_t criado = 0;
  std::string conta;
  std::string apelido;
  bool operator==(const Aberto&) const = default;
};

std::filesystem::path abertos_path(const std::filesystem::path& base);
// The client's status file for an account id, and the shared one read when only one client runs.
std::filesystem::path status_jogo_path(const std::filesystem::path& base, std::string_view id);
std::filesystem::path jogo_txt_path(const std::filesystem::path& base);

// Removes the exit-code files of "saidas" that no running waiter writes: those of clients that ended while no
// launcher ran. Run at start-up.
void limpar_saidas(const std::filesystem::path& base);

// Rewrites abertos.json with every entry that has a process; failures are ignored.
void salvar_abertos(const std::filesystem::path& base, const std::map<std::string, JogoAberto>& jogos);

// The game executable in force, resolved beneath the game folder.
Result<std::filesystem::path> executavel_jogo(AppState& s);

// Processes on the machine running this very executable file, whoever started them and however (a Windows
// client hosted by Wine included). `proc` is the system's process folder.
uint64_t contar_processos_jogo(const std::filesystem::path& exe, const std::filesystem::path& proc = "/proc");

// The client a waited process runs, once it is among the waiter's children as the game's executable.
std::optional<uint32_t> achar_cliente(const platform::Process& p, const std::filesystem::path& exe);
// Binds every waited client not yet known to its own process, fills its entry's pid and creation time and
// rewrites abertos.json. Part of the watch step.
void ligar_clientes(AppState& s);

// Whether process `pid` runs the game's executable (directly or hosted by Wine).
bool processo_do_jogo(uint32_t pid, const std::filesystem::path& exe, const std::filesystem::path& proc = "/proc");

// Whether a process image path names the executable. Paths are compared exactly (file names differ by case
// here); the image of a client whose file was replaced while it ran still names it.
bool mesmo_caminho(std::string_view imagem, const std::filesystem::path& exe);

// The extra argument of local-test mode: "tom:servidor,porta,login,senha".
std::string formatar_login_local(const Local& local, std::string_view login, std::string_view senha);

// Restores, shows and focuses the window "main".
void mostrar_janela_principal(AppHandle& app);

// The launch step: at most one attempt, at least intervalo_abertura after the previous one.
void passo_abertura(AppHandle& app, AppState& s, Instant agora);

}  // namespace vl

namespace vl::json {
template <>
struct Record<Aberto> {
  static constexpr std::string_view name = "Aberto";
  static constexpr auto fields =
      std::make_tuple(req("id", &Aberto::id), req("pid", &Aberto::pid), req("criado", &Aberto::criado),
                      req("conta", &Aberto::conta), req("apelido", &Aberto::apelido));
};
}  // namespace vl::json
