#include "games/abertos.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "app/data_dir.hpp"
#include "platform/process.hpp"
#include "shared/paths.hpp"
#include "util/json.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {

const fs::path SAIDAS = "saidas";

// Decimal numbers joined by dashes, as novo_nome_saida makes them: no separator, no dot, nothing but a file of
// "saidas" itself.
bool nome_saida_valido(std::string_view nome) {
  if (nome.empty() || nome.size() > 64 || nome.front() == '-' || nome.back() == '-') return false;
  for (size_t i = 0; i < nome.size(); ++i) {
    const char c = nome[i];
    if (c == '-' ? nome[i - 1] == '-' : (c < '0' || c > '9')) return false;
  }
  return true;
}

// A code: at most ten decimal digits that fit 32 bits. The file is read beneath the data folder, never through
// a link nor from anything but a regular file, and no more of it than a code takes.
std::optional<uint32_t> codigo_de(std::string_view texto) {
  if (texto.empty() || texto.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : texto) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

class ArquivoSaida final : public platform::CodeFile {
 public:
  ArquivoSaida(fs::path base, std::string nome) : base_(std::move(base)), nome_(std::move(nome)) {}
  const std::string& name() const override { return nome_; }
  std::optional<uint32_t> read() const override {
    auto texto = read_data_file(base_, SAIDAS / nome_, 10);
    return texto ? codigo_de(*texto) : std::nullopt;
  }
  void remove() const override { (void)remove_data_file(base_, SAIDAS / nome_); }

 private:
  fs::path base_;
  std::string nome_;
};

}  // namespace

std::shared_ptr<const platform::CodeFile> arquivo_saida(const fs::path& base, std::string nome) {
  if (!nome_saida_valido(nome)) return nullptr;
  return std::make_shared<ArquivoSaida>(base, std::move(nome));
}

std::string novo_nome_saida(int64_t agora) {
  static std::atomic<uint64_t> n{0};
  return fmt::format("{}-{}-{}", platform::current_process_id(), agora < 0 ? 0 : agora, n.fetch_add(1));
}

fs::path caminho_saida(const fs::path& base, std::string_view nome) {
  return pasta_launcher(base) / SAIDAS / std::string(nome);
}

void limpar_saidas(const fs::path& base, const std::vector<std::string>& manter) {
  auto d = DataDir::open(base);
  if (!d) return;
  auto nomes = d->game().list(d->rel(SAIDAS));
  if (!nomes || nomes->empty()) return;
  // A kept file goes with the private files it is written through. A running waiter's file is kept by the
  // name its command line shows in this very folder (only ever kept: nothing another process shows is acted on).
  std::vector<std::string> vivos = manter;
  const fs::path aqui = pasta_launcher(base) / SAIDAS;
  for (const auto& f : platform::waiter_code_files())
    if (f.parent_path() == aqui) vivos.push_back(f.filename().string());
  for (const std::string& nome : *nomes) {
    const bool vivo = std::any_of(vivos.begin(), vivos.end(), [&](const std::string& v) {
      return !v.empty() && (nome == v || (nome.size() > v.size() && nome.starts_with(v) && nome[v.size()] == '.'));
    });
    if (vivo) continue;
    const fs::path rel = d->rel(SAIDAS / nome);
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
    std::optional<std::string> saida;
    if (const auto& f = j.processo->code_file()) saida = f->name();
    if (j.pid != 0)
      lista.push_back(Aberto{id, j.pid, j.criado, j.conta, j.apelido, std::nullopt, saida});
    else if (j.processo->waiter_pid() != 0)
      // Not yet known apart from its waiter: the waiter stands for it, so that a launcher ended now still
      // finds it.
      lista.push_back(
          Aberto{id, j.processo->waiter_pid(), j.processo->waiter_created(), j.conta, j.apelido, true, saida});
  }
  (void)write_data_file(base, "abertos.json", json::to_text(lista));
}

}  // namespace vl
