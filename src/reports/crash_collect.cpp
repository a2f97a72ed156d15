/*
 * Files each new crash of the game's log folder as a report folder beneath the launcher folder,
 * named by the SHA-256 hex of crash.txt. A crash text is filed once and is not filed again after
 * its name reaches enviados.txt. collect_crash copies the texts and the newest dump, and writes a
 * meta.json with the account, the client version and the sequence number; podar then trims the
 * oldest folders beyond MAX_PASTAS_CRASH. listar_pastas_crash and ler_meta_crash are what the
 * sender reads back.
 */
#include "reports/crash_collect.hpp"

#include <rapidjson/document.h>

#include <algorithm>
#include <system_error>

#include "app/state.hpp"
#include "games/contas.hpp"
#include "platform/files.hpp"
#include "util/crypto.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vl {

namespace fs = std::filesystem;

// Every key is read with req, so a meta.json lacking any of the five fails as a whole and
// ler_meta_crash gives none.
template <>
struct json::Record<MetaCrash> {
  static constexpr std::string_view name = "Meta";
  static constexpr auto fields = std::make_tuple(
      json::req("fechou", &MetaCrash::fechou), json::req("versaoCliente", &MetaCrash::versaoCliente),
      json::req("seq", &MetaCrash::seq), json::req("conta", &MetaCrash::conta), json::req("dmp", &MetaCrash::dmp));
};

namespace {

fs::path pasta_log(const fs::path& base) { return base / "log"; }

// An empty text also counts as blank, so an empty crash.txt files nothing.
bool em_branco(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; });
}

// Each line of enviados.txt passes through trim_ws before it is compared with the name; a missing
// or unreadable file counts as never sent.
bool ja_enviado(const fs::path& base, std::string_view nome) {
  auto text = platform::read_file(enviados_path(base));
  if (!text) return false;
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (trim_ws(line) == nome) return true;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return false;
}

// Case is ignored, so "Crash-01.DMP" passes; "crash-.dmp", at ten characters, is the shortest name
// that does.
bool nome_de_dump(std::string_view nome) {
  std::string n = ascii_lower(nome);
  return n.size() >= 10 && n.starts_with("crash-") && n.ends_with(".dmp");
}

// The newest crash dump of the log folder (the later listed wins on equal times).
std::optional<fs::path> dump_mais_novo(const fs::path& log) {
  std::error_code ec;
  fs::directory_iterator it(log, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  // An error while advancing ends the scan with the best dump found so far; an entry whose time
  // cannot be read is skipped.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!nome_de_dump(it->path().filename().string())) continue;
    std::error_code tec;
    auto t = it->last_write_time(tec);
    if (tec) continue;
    if (!best || t >= best_time) {
      best = it->path();
      best_time = t;
    }
  }
  return best;
}

// Takes versaoCliente from a string "version" and seq from an unsigned "seq"; any other shape
// leaves the meta as it was.
void versao_do_estado(const fs::path& base, MetaCrash& m) {
  auto text = platform::read_file(pasta_launcher(base) / "state.json");
  if (!text) return;
  rapidjson::Document d;
  d.Parse(text->data(), text->size());
  if (d.HasParseError() || !d.IsObject()) return;
  if (auto v = d.FindMember("version"); v != d.MemberEnd() && v->value.IsString())
    m.versaoCliente = std::string(v->value.GetString(), v->value.GetStringLength());
  if (auto v = d.FindMember("seq"); v != d.MemberEnd() && v->value.IsUint64()) m.seq = v->value.GetUint64();
}

void podar(const fs::path& base) {
  struct Item {
    fs::file_time_type quando;
    fs::path caminho;
  };
  std::vector<Item> itens;
  for (auto& p : listar_pastas_crash(base)) {
    std::error_code ec;
    auto t = fs::last_write_time(p.caminho, ec);
    // A time that cannot be read counts as the start of 1970.
    if (ec) t = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    itens.push_back({t, p.caminho});
  }
  // Up to the limit nothing is removed. Past it, the sort puts the oldest first (equal times by
  // path) and the loop removes the first size − MAX_PASTAS_CRASH; with a limit of 10 and 12
  // folders, i runs 0 and 1.
  if (itens.size() <= MAX_PASTAS_CRASH) return;
  std::sort(itens.begin(), itens.end(),
            [](const Item& a, const Item& b) { return a.quando != b.quando ? a.quando < b.quando : a.caminho < b.caminho; });
  for (size_t i = 0; i + MAX_PASTAS_CRASH < itens.size(); ++i) {
    std::error_code ec;
    fs::remove_all(itens[i].caminho, ec);
  }
}

}  // namespace

fs::path pasta_crash(const fs::path& base) { return pasta_launcher(base) / "crash"; }
fs::path enviados_path(const fs::path& base) { return pasta_crash(base) / "enviados.txt"; }
fs::path desempenho_anterior_path(const fs::path& base) { return pasta_launcher(base) / "desempenho-anterior.log"; }

// Only directories with 64-character names, the length of a SHA-256 hex name, are listed; a
// listing error returns those gathered so far.
std::vector<PastaCrash> listar_pastas_crash(const fs::path& base) {
  std::vector<PastaCrash> out;
  std::error_code ec;
  fs::directory_iterator it(pasta_crash(base), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string nome = it->path().filename().string();
    std::error_code dec;
    if (nome.size() != 64 || !it->is_directory(dec)) continue;
    out.push_back({std::move(nome), it->path()});
  }
  return out;
}

std::string meta_crash_text(const MetaCrash& m) { return json::to_text(m); }

std::optional<MetaCrash> ler_meta_crash(const fs::path& file) {
  auto text = platform::read_file(file);
  if (!text) return std::nullopt;
  auto m = json::from_text<MetaCrash>(*text);
  if (!m) return std::nullopt;
  return *m;
}

void collect_crash(const fs::path& base, std::optional<std::string> conta, std::optional<bool> fechou) {
  const fs::path log = pasta_log(base);
  auto bytes = platform::read_file(log / "crash.txt");
  if (!bytes || em_branco(*bytes)) return;
  const std::string nome = sha256_hex(*bytes);
  const fs::path pasta = pasta_crash(base) / nome;
  std::error_code ec;
  // An existing folder or a name in enviados.txt means this crash text is already filed or sent;
  // both checks come before any copy.
  if (fs::is_directory(pasta, ec)) return;
  if (ja_enviado(base, nome)) return;
  fs::create_directories(pasta, ec);
  if (ec) return;

  (void)platform::write_file(pasta / "crash.txt", *bytes);
  // Either file may be absent: copy errors are ignored, and the report goes without that file.
  for (const char* f : {"exception.txt", "desempenho.log"}) {
    std::error_code cec;
    fs::copy_file(log / f, pasta / f, fs::copy_options::overwrite_existing, cec);
  }
  MetaCrash meta;
  meta.fechou = fechou;
  if (auto dump = dump_mais_novo(log)) {
    std::error_code cec;
    fs::copy_file(*dump, pasta / "crash.dmp", fs::copy_options::overwrite_existing, cec);
    // The dump's name goes into the meta only when its copy succeeded.
    if (!cec) meta.dmp = lossy_utf8(dump->filename().string());
  }
  versao_do_estado(base, meta);
  meta.conta = conta ? std::move(conta) : login_principal(base);
  (void)platform::write_file(pasta / "meta.json", meta_crash_text(meta));
  podar(base);
}

void rotacionar_desempenho(const fs::path& base) {
  const fs::path log = pasta_log(base) / "desempenho.log";
  auto meta = platform::file_meta(log);
  // Only a log of more than 20 bytes is moved; the rename replaces an earlier
  // desempenho-anterior.log, and its failure is ignored.
  if (!meta || meta->size <= 20) return;
  std::error_code ec;
  fs::create_directories(pasta_launcher(base), ec);
  fs::rename(log, desempenho_anterior_path(base), ec);
}

}  // namespace vl
