// The files of the launcher data folder that list and describe running clients: abertos.json, the clients'
// status files and the exit-code files their waiters leave in "saidas".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "games/tabela.hpp"
#include "util/json.hpp"

namespace vl {

// One element of abertos.json: a client the launcher tracks, so a later launcher can take it over. Until
// the client's own process is known, its waiter stands for it: `pid` and `criado` are the waiter's and
// `vigia` is true (left out otherwise, as lists written before it have it).
struct Aberto {
  std::string id;
  uint32_t pid = 0;
  uint64_t criado = 0;
  std::string conta;
  std::string apelido;
  std::optional<bool> vigia;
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

}  // namespace vl

namespace vl::json {
template <>
struct Record<Aberto> {
  static constexpr std::string_view name = "Aberto";
  static constexpr auto fields = std::make_tuple(req("id", &Aberto::id), req("pid", &Aberto::pid),
                                                 req("criado", &Aberto::criado), req("conta", &Aberto::conta),
                                                 req("apelido", &Aberto::apelido), omit_empty("vigia", &Aberto::vigia));
};
}  // namespace vl::json
