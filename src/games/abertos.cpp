#include "games/abertos.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/data_dir.hpp"
#include "platform/process.hpp"
#include "shared/paths.hpp"
#include "util/json.hpp"

namespace vl {

namespace fs = std::filesystem;

void limpar_saidas(const fs::path& base) {
  auto d = DataDir::open(base);
  if (!d) return;
  const fs::path pasta = "saidas";
  auto nomes = d->game().list(d->rel(pasta));
  if (!nomes || nomes->empty()) return;
  // A waiter still running keeps its file (and the private file it writes it through); every other one
  // belongs to a client whose end no launcher will read any more.
  std::vector<std::string> vivos;
  for (const auto& f : platform::waiter_code_files()) vivos.push_back(f.filename().string());
  for (const std::string& nome : *nomes) {
    const bool vivo = std::any_of(vivos.begin(), vivos.end(), [&](const std::string& v) {
      return nome == v || (nome.size() > v.size() && nome.starts_with(v) && nome[v.size()] == '.');
    });
    if (vivo) continue;
    const fs::path rel = d->rel(pasta / nome);
    if (auto meta = d->game().lstat(rel); meta && meta->kind == platform::EntryMeta::Kind::Folder)
      (void)d->game().remove_tree(rel);
    else
      (void)d->game().unlink(rel);
  }
}

fs::path abertos_path(const fs::path& base) { return pasta_launcher(base) / "abertos.json"; }
fs::path status_jogo_path(const fs::path& base, std::string_view id) {
  return pasta_launcher(base) / fmt::format("jogo-{}.txt", id);
}
fs::path jogo_txt_path(const fs::path& base) { return pasta_launcher(base) / "jogo.txt"; }

void salvar_abertos(const fs::path& base, const std::map<std::string, JogoAberto>& jogos) {
  std::vector<Aberto> lista;
  for (const auto& [id, j] : jogos) {
    if (!j.processo) continue;
    if (j.pid != 0)
      lista.push_back(Aberto{id, j.pid, j.criado, j.conta, j.apelido, std::nullopt});
    else if (j.processo->waiter_pid() != 0)
      // Not yet known apart from its waiter: the waiter stands for it, so that a launcher ended now still
      // finds it.
      lista.push_back(Aberto{id, j.processo->waiter_pid(), j.processo->waiter_created(), j.conta, j.apelido, true});
  }
  (void)write_data_file(base, "abertos.json", json::to_text(lista));
}

}  // namespace vl
