// The files of the launcher data folder that list and describe running clients: abertos.json, the clients'
// status files and the exit-code files their waiters leave in "saidas".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games/tabela.hpp"
#include "platform/process.hpp"
#include "util/json.hpp"

namespace vl {

// One element of abertos.json: a client the launcher tracks, so a later launcher can take it over. Until
// the client's own process is known, its waiter stands for it: `pid` and `criado` are the waiter's and
// `vigia` is true (left out otherwise, as lists written before it have it). `saida` names the client's exit-code
// file in "saidas" (left out when the client runs under no waiter).
struct Aberto {
  std::string id;
  uint32_t pid = 0;
  uint64_t criado = 0;
  std::string conta;
  std::string apelido;
  std::optional<bool> vigia;
  std::optional<std::string> saida;
  bool operator==(const Aberto&) const = default;
};

std::filesystem::path abertos_path(const std::filesystem::path& base);
// The client's status file for an account id, and the shared one read when only one client runs.
std::filesystem::path status_jogo_path(const std::filesystem::path& base, std::string_view id);
std::filesystem::path jogo_txt_path(const std::filesystem::path& base);

// A client's exit-code file: "saidas/NAME" in the launcher data folder, under a name the launcher made (see
// novo_nome_saida), read and removed only there, through the data folder. Nothing for any other name.
std::shared_ptr<const platform::CodeFile> arquivo_saida(const std::filesystem::path& base, std::string nome);
// A fresh name for one client's exit-code file.
std::string novo_nome_saida(int64_t agora);
// The full path of that file, for the waiter that writes it.
std::filesystem::path caminho_saida(const std::filesystem::path& base, std::string_view nome);

// Removes the exit-code files of "saidas" that nobody writes or reads any more: those of clients that ended
// while no launcher ran. Kept are the files named in `manter` (clients taken over, whose waiter or starter may
// still write) and those of running waiters. Run at start-up.
void limpar_saidas(const std::filesystem::path& base, const std::vector<std::string>& manter);

// Rewrites abertos.json with every entry that has a process; failures are ignored.
void salvar_abertos(const std::filesystem::path& base, const std::map<std::string, JogoAberto>& jogos);

}  // namespace vl

namespace vl::json {
template <>
struct Record<Aberto> {
  static constexpr std::string_view name = "Aberto";
  static constexpr auto fields = std::make_tuple(
      req("id", &Aberto::id), req("pid", &Aberto::pid), req("criado", &Aberto::criado), req("conta", &Aberto::conta),
      req("apelido", &Aberto::apelido), omit_empty("vigia", &Aberto::vigia), omit_empty("saida", &Aberto::saida));
};
}  // namespace vl::json
