/*
 * Checks, stores and queues log-ins typed in the page. validar_login_local gates the local-test
 * password, lembrar_login_local and ler_login_local write and read it sealed as "login TAB
 * password", and jogo_abrir_login chooses, by mode and `lembrar`, between a stand-alone launch and
 * an account saved first and then queued by its id.
 */
#include "games/login_local.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "app/state.hpp"
#include "shared/contas.hpp"
#include "games/fila.hpp"
#include "util/text.hpp"

namespace vl {

Result<void> validar_login_local(std::string_view senha) {
  // An empty password and one of 65 bytes or more both get "login-empty", before any character is
  // checked.
  if (senha.empty() || senha.size() > 64) return std::unexpected(CommandError::make("login-empty", ""));
  const bool ok = std::all_of(senha.begin(), senha.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // TAB (9) and space (32) fall below 33, so a valid password never holds the TAB that
    // ler_login_local splits on.
    return u >= 33 && u <= 126 && u != ',' && u != '"';
  });
  if (!ok) return std::unexpected(CommandError::make("login-local-char", ""));
  return {};
}

std::filesystem::path login_local_path(const std::filesystem::path& base) {
  return pasta_launcher(base) / "login-local.dat";
}

std::optional<std::pair<std::string, std::string>> ler_login_local(const std::filesystem::path& base) {
  const auto lido = ler_protegido(base, "login-local.dat");
  if (lido.state != platform::SealedRead::State::Opened) return std::nullopt;
  const std::string_view text = lido.data;
  // The split is at the first TAB: "abc\tx\ty" gives login "abc" and password "x\ty", which then
  // fails validar_login_local.
  const auto tab = text.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const std::string_view login = text.substr(0, tab), senha = text.substr(tab + 1);
  // Both halves are checked again, so a file whose values break the rules reads as none.
  if (!validar_login(login) || !validar_login_local(senha)) return std::nullopt;
  return std::pair{std::string(login), std::string(senha)};
}

Result<void> lembrar_login_local(const std::filesystem::path& base, std::string_view login, std::string_view senha) {
  // Sealed like the accounts: a file sealed with a key store out of reach now is never replaced.
  return gravar_protegido(base, "login-local.dat", fmt::format("{}\t{}", login, senha), "tmp");
}

Result<void> jogo_abrir_login(AppHandle& app, AppState& s, std::string_view lang, std::string_view conta,
                              std::string_view senha, bool lembrar) {
  // Readiness is checked before anything else, so a busy launcher neither saves nor queues.
  if (auto r = ensure_launch_ready(s); !r) return r;
  const std::string login(trim_ws(conta));
  if (login.empty()) return std::unexpected(CommandError::make("login-empty", ""));
  if (!validar_login(login)) return std::unexpected(CommandError::make("login-account", ""));

  if (s.local) {
    if (auto r = validar_login_local(senha); !r) return r;
    if (lembrar)
      if (auto r = lembrar_login_local(s.root, login, senha); !r) return r;
    enfileirar_avulsa(tabela_jogos(s), login, senha, lang, s.clock->steady_now());
  } else if (lembrar) {
    ContaEdit v;
    v.conta = login;
    v.senha = std::string(senha);
    v.perfil = "normal";
    // The account is made principal only when no saved account exists yet.
    v.principal = ler_contas_travado(s.root).empty();
    auto salva = conta_salvar(s.root, v);
    if (!salva) return std::unexpected(salva.error());
    if (auto r = enfileirar_contas(tabela_jogos(s), s.root, {salva->id}, lang, s.clock->steady_now()); !r)
      return std::unexpected(r.error());
  } else {
    // Only the hash reaches the queue; a hashing failure returns before anything is queued.
    auto hash = hash_senha(senha);
    if (!hash) return std::unexpected(hash.error());
    enfileirar_avulsa(tabela_jogos(s), login, *hash, lang, s.clock->steady_now());
  }
  // Reached only after one of the three branches queued a launch.
  apply_after_launch(app, s.root);
  return {};
}

}  // namespace vl
