// Typed log-ins, and those of local-test mode: the password rule of the test server and the remembered
// log-in in login-local.dat (sealed like the saved accounts). The launch step hands the log-in to the game
// client (formatar_login_local).
//
// The test server takes the password in plain text on the client's command line, which every local user
// can read while the client runs. Nothing here writes it anywhere else: it is never logged, and on disk it
// is only kept sealed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/config.hpp"
#include "app/errors.hpp"

namespace vl {

struct AppState;
class AppHandle;

// A log-in typed in the page. Normal mode: saved as a new account and queued by its id when `lembrar`,
// else queued once as the stand-alone launch with the password's hash. Local-test mode: always the
// stand-alone launch with the plain password, remembered in login-local.dat when `lembrar`. The first
// failure (busy, the login and password rules, the account's save, the remembering) is the answer and
// nothing is queued.
Result<void> jogo_abrir_login(AppHandle& app, AppState& s, std::string_view lang, std::string_view conta,
                              std::string_view senha, bool lembrar);

// 1 to 64 bytes ("login-empty" otherwise), each printable ASCII 33 to 126 but the comma and the double
// quote ("login-local-char"), which the server's argument cannot carry.
Result<void> validar_login_local(std::string_view senha);

std::filesystem::path login_local_path(const std::filesystem::path& base);

// The remembered (login, password); none for a missing, damaged, foreign or invalid file.
std::optional<std::pair<std::string, std::string>> ler_login_local(const std::filesystem::path& base);

// Seals login, TAB, password into login-local.dat, creating the launcher data folder. A sealing failure is
// "io" / "DPAPI"; file failures are classified.
Result<void> lembrar_login_local(const std::filesystem::path& base, std::string_view login, std::string_view senha);

}  // namespace vl
