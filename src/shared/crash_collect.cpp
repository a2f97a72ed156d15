#include "shared/crash_collect.hpp"

#include <rapidjson/document.h>

#include <algorithm>
#include <functional>
#include <system_error>

#include "app/data_dir.hpp"
#include "app/state.hpp"
#include "shared/contas.hpp"
#include "platform/file_stream.hpp"
#include "platform/game_dir.hpp"
#include "shared/texto.hpp"
#include "util/crypto.hpp"
#include "util/json.hpp"
#include "util/json_dom.hpp"
#include "util/text.hpp"

namespace vl {

namespace fs = std::filesystem;

template <>
struct json::Record<MetaCrash> {
  static constexpr std::string_view name = "Meta";
  static constexpr auto fields = std::make_tuple(
      json::req("fechou", &MetaCrash::fechou), json::req("versaoCliente", &MetaCrash::versaoCliente),
      json::req("seq", &MetaCrash::seq), json::req("conta", &MetaCrash::conta), json::req("dmp", &MetaCrash::dmp));
};

namespace {

// The client's log folder and the report folders, relative to the game folder: everything here is read,
// written and deleted beneath it and never through a link, so a planted link neither files an outside
// file into a report (which would send it away) nor lets the pruning delete outside folders.
const fs::path kLog = "log";
const fs::path kCrash = fs::path("user") / "launcher" / "crash";

using Kind = platform::EntryMeta::Kind;

bool em_branco(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; });
}

bool ja_enviado(const platform::GameDir& dir, std::string_view nome) {
  auto text = dir.read_all(kCrash / "enviados.txt", MAX_ARQUIVO_PEQUENO);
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

bool nome_de_dump(std::string_view nome) {
  std::string n = ascii_lower(nome);
  return n.size() >= 10 && n.starts_with("crash-") && n.ends_with(".dmp");
}

// A dump the client wrote has its one name in the log folder. A file with more names, as one behind a link,
// may be any file of the user's (a hard link needs no more than a writable folder on the same disk), and a
// report would send it away.
bool dump_proprio(const platform::EntryMeta& m) { return m.kind == Kind::File && m.links == 1; }

// The name of the newest crash dump of the log folder (the later listed wins on equal times).
std::optional<std::string> dump_mais_novo(const platform::GameDir& dir) {
  auto names = dir.list(kLog);
  if (!names) return std::nullopt;
  std::optional<std::string> best;
  uint64_t best_time = 0;
  for (auto& n : *names) {
    if (!nome_de_dump(n)) continue;
    auto meta = dir.lstat(kLog / n);
    if (!meta || !dump_proprio(*meta) || !meta->mtime_ns) continue;
    if (!best || *meta->mtime_ns >= best_time) {
      best = n;
      best_time = *meta->mtime_ns;
    }
  }
  return best;
}

// The end of a client's text file that a report can send (see texto_limpo), from a whole character;
// whatever stood at `to` is replaced. Logs grow without end: the rest is never read.
bool copiar_texto(const platform::GameDir& dir, const fs::path& from, const fs::path& to) {
  auto fd = dir.open_read(from);
  if (!fd) return false;
  auto tail = platform::read_tail(*fd, TEXTO_JANELA_MAX);
  if (!tail) return false;
  std::string_view bytes = tail->bytes;
  if (tail->bytes.size() < tail->size) bytes = desde_caractere_inteiro(bytes);
  return bool(dir.write_replacing(to, bytes, "tmp"));
}

std::function<void()> g_dump_aberto;

// Copies a dump a piece at a time through a sibling renamed over `to`; its holes stay holes. A file past
// MAX_DUMP_BYTES is not copied. The size is the open file's own: a small file put at the name after the
// open never lets a large one through.
bool copiar_dump(const platform::GameDir& dir, const fs::path& from, const fs::path& to) {
  auto in = dir.open_read(from);
  if (!in) return false;
  if (g_dump_aberto) g_dump_aberto();
  // The file opened decides: a name given another file, or a link made, after the look that chose it.
  if (auto meta = platform::GameDirFolders::meta_of(in->get()); !meta || !dump_proprio(*meta)) return false;
  auto size = platform::file_size(*in);
  if (!size || *size > MAX_DUMP_BYTES) return false;
  fs::path tmp = to;
  tmp += ".tmp";
  auto out = dir.create_file(tmp);
  if (!out) return false;
  auto copied = platform::copy_file_sparse(*in, *out);
  out = platform::FileHandle();
  if (!copied || *copied > MAX_DUMP_BYTES || !dir.rename(tmp, to)) {
    (void)dir.unlink(tmp);
    return false;
  }
  return true;
}

void versao_do_estado(const fs::path& base, MetaCrash& m) {
  auto text = read_data_file(base, "state.json", MAX_ARQUIVO_PEQUENO);
  if (!text) return;
  versao_de_estado(*text, m);
}

void podar(const platform::GameDir& dir) {
  struct Item {
    uint64_t quando;
    std::string nome;
  };
  std::vector<Item> itens;
  for (auto& p : listar_pastas_crash(dir.root())) {
    auto meta = dir.lstat(kCrash / p.nome);
    // A time that cannot be read counts as the start of 1970.
    itens.push_back({meta && meta->mtime_ns ? *meta->mtime_ns : 0, p.nome});
  }
  if (itens.size() <= MAX_PASTAS_CRASH) return;
  std::sort(itens.begin(), itens.end(),
            [](const Item& a, const Item& b) { return a.quando != b.quando ? a.quando < b.quando : a.nome < b.nome; });
  for (size_t i = 0; i + MAX_PASTAS_CRASH < itens.size(); ++i) (void)dir.remove_tree(kCrash / itens[i].nome);
}

}  // namespace

void versao_de_estado(std::string_view state_json, MetaCrash& m) {
  rapidjson::Document d;
  if (!json::parse_document(d, state_json) || !d.IsObject()) return;
  if (auto v = d.FindMember("version"); v != d.MemberEnd() && v->value.IsString())
    m.versaoCliente = std::string(v->value.GetString(), v->value.GetStringLength());
  if (auto v = d.FindMember("seq"); v != d.MemberEnd() && v->value.IsUint64()) m.seq = v->value.GetUint64();
}

fs::path pasta_crash(const fs::path& base) { return pasta_launcher(base) / "crash"; }
fs::path sent_crashes_path(const fs::path& base) { return pasta_crash(base) / "enviados.txt"; }
fs::path previous_performance_log_path(const fs::path& base) {
  return pasta_launcher(base) / "desempenho-anterior.log";
}

std::vector<PastaCrash> listar_pastas_crash(const fs::path& base) {
  std::vector<PastaCrash> out;
  auto dir = platform::GameDir::open(base);
  if (!dir) return out;
  auto names = dir->list(kCrash);
  if (!names) return out;
  for (auto& nome : *names) {
    if (nome.size() != 64) continue;
    if (auto meta = dir->lstat(kCrash / nome); !meta || meta->kind != Kind::Folder) continue;
    fs::path caminho = pasta_crash(base) / nome;
    out.push_back({std::move(nome), std::move(caminho)});
  }
  return out;
}

std::string crash_meta_text(const MetaCrash& m) { return json::to_text(m); }

std::optional<MetaCrash> ler_meta_crash(const fs::path& base, const fs::path& file) {
  auto text = read_file_in(base, file, MAX_ARQUIVO_PEQUENO);
  if (!text) return std::nullopt;
  auto m = json::from_text<MetaCrash>(*text);
  if (!m) return std::nullopt;
  return *m;
}

void collect_crash(const fs::path& base, std::optional<std::string> conta, std::optional<bool> fechou) {
  auto dir = platform::GameDir::open(base);
  if (!dir) return;
  auto bytes = dir->read_all(kLog / "crash.txt", MAX_CRASH_TXT);
  if (!bytes || em_branco(*bytes)) return;
  const std::string nome = sha256_hex(*bytes);
  const fs::path pasta = kCrash / nome;
  if (auto there = dir->lstat(pasta); there && there->kind == Kind::Folder) return;
  if (ja_enviado(*dir, nome)) return;
  if (!dir->make_own_dirs(pasta)) return;

  (void)dir->write_replacing(pasta / "crash.txt", *bytes, "tmp");
  for (const char* f : {"exception.txt", "desempenho.log"}) (void)copiar_texto(*dir, kLog / f, pasta / f);
  MetaCrash meta;
  meta.fechou = fechou;
  if (auto dump = dump_mais_novo(*dir); dump && copiar_dump(*dir, kLog / *dump, pasta / "crash.dmp"))
    meta.dmp = lossy_utf8(*dump);
  versao_do_estado(base, meta);
  meta.conta = conta ? std::move(conta) : login_principal(base);
  (void)dir->write_replacing(pasta / "meta.json", crash_meta_text(meta), "tmp");
  podar(*dir);
}

void crash_dump_opened_hook_for_tests(std::function<void()> hook) { g_dump_aberto = std::move(hook); }

void rotacionar_desempenho(const fs::path& base) {
  auto dir = DataDir::open(base);
  if (!dir) return;
  const fs::path log = kLog / "desempenho.log";
  auto meta = dir->game().lstat(log);
  if (!meta || meta->kind != Kind::File || meta->size <= 20) return;
  if (!dir->make_folder()) return;
  (void)dir->game().rename(log, dir->rel("desempenho-anterior.log"));
}

}  // namespace vl
