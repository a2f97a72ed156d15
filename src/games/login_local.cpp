#include "games/login_local.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "app/state.hpp"
#include "games/contas.hpp"
#include "platform/files.hpp"

namespace vl {

Result<void> validar_login_local(std::string_view senha) {
  if (senha.empty() || senha.size() > 64) return std::unexpected(CommandError::make("login-empty", ""));
  const bool ok = std::all_of(senha.begin(), senha.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 33 && u <= 126 && u != ',' && u != '"';
  });
  if (!ok) return std::unexpected(CommandError::make("login-local-char", ""));
  return {};
}

std::filesystem::path login_local_path(const std::filesystem::path& base) {
  return pasta_launcher(base) / "login-local.dat";
}

std::optional<std::pair<std::string, std::string>> ler_login_local(const std::filesystem::path& base) {
  auto bytes = platform::read_file(login_local_path(base));
  if (!bytes) return std::nullopt;
  auto plain = dpapi(*bytes, false);
  if (!plain) return std::nullopt;
  const std::string_view text = *plain;
  const auto tab = text.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const std::string_view login = text.substr(0, tab), senha = text.substr(tab + 1);
  if (!validar_login(login) || !validar_login_local(senha)) return std::nullopt;
  return std::pair{std::string(login), std::string(senha)};
}

Result<void> lembrar_login_local(const std::filesystem::path& base, std::string_view login, std::string_view senha) {
  auto sealed = dpapi(fmt::format("{}\t{}", login, senha), true);
  if (!sealed) return std::unexpected(sealed.error());
  std::error_code ec;
  std::filesystem::create_directories(pasta_launcher(base), ec);
  if (ec) return std::unexpected(from_io_error(ec));
  if (auto r = platform::write_file(login_local_path(base), *sealed); !r) return std::unexpected(from_io_error(r.error()));
  return {};
}

std::string formatar_login_local(const Local& perfil, std::string_view login, std::string_view senha) {
  return fmt::format("tom:{},{},{},{}", perfil.servidor, perfil.porta, login, senha);
}

}  // namespace vl
