#include "reports/crash_send.hpp"

#include <zstd.h>

#include "app/data_dir.hpp"
#include "games/contas.hpp"
#include "games/prefs.hpp"
#include "reports/crash_collect.hpp"
#include "reports/instalacao.hpp"
#include "reports/net.hpp"
#include "reports/resposta.hpp"
#include "reports/sistema.hpp"
#include "reports/texto.hpp"
#include "util/crypto.hpp"
#include "util/json.hpp"

namespace vl {

std::atomic<bool> ENVIANDO_CRASH{false};

namespace {

constexpr std::chrono::milliseconds CRASH_LIMIT{60'000};
constexpr size_t MAX_SISTEMA = 2'000;
constexpr size_t MAX_ENVIADOS = 100;

struct CorpoCrash {
  std::string id;
  std::optional<std::string> conta;
  std::string versao;
  std::optional<std::string> versaoCliente;
  std::optional<uint64_t> seq;
  std::optional<bool> fechou;
  std::string hash;
  std::string crash;
  std::optional<std::string> excecao, logFps, sistema, dmpNome;
  std::optional<uint64_t> dmpTam;
  std::optional<std::string> dmp;
};

// A report folder goes with what is in it, beneath the game folder: a link inside is deleted, never followed.
void remover(const std::filesystem::path& base, const PastaCrash& p) {
  if (auto dir = DataDir::open(base)) (void)dir->game().remove_tree(dir->rel(std::filesystem::path("crash") / p.nome));
}

constexpr std::string_view kEnviados = "crash/enviados.txt";

// Appends the name to enviados.txt, keeping the last 100 names.
void registrar_enviado(const std::filesystem::path& base, const std::string& nome) {
  std::vector<std::string> lines;
  if (auto text = read_data_file(base, kEnviados)) {
    std::string_view s = *text;
    while (!s.empty()) {
      size_t nl = s.find('\n');
      std::string_view line = s.substr(0, nl);
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines.emplace_back(line);
      if (nl == std::string_view::npos) break;
      s.remove_prefix(nl + 1);
    }
  }
  lines.push_back(nome);
  if (lines.size() > MAX_ENVIADOS) lines.erase(lines.begin(), lines.end() - MAX_ENVIADOS);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  (void)write_data_file(base, kEnviados, out);
}

}  // namespace
}  // namespace vl

namespace vl::json {
template <>
struct Record<CorpoCrash> {
  static constexpr std::string_view name = "CorpoCrash";
  static constexpr auto fields = std::make_tuple(
      opt("id", &CorpoCrash::id), opt("conta", &CorpoCrash::conta), opt("versao", &CorpoCrash::versao),
      opt("versaoCliente", &CorpoCrash::versaoCliente), opt("seq", &CorpoCrash::seq), opt("fechou", &CorpoCrash::fechou),
      opt("hash", &CorpoCrash::hash), opt("crash", &CorpoCrash::crash), opt("excecao", &CorpoCrash::excecao),
      opt("logFps", &CorpoCrash::logFps), opt("sistema", &CorpoCrash::sistema), opt("dmpNome", &CorpoCrash::dmpNome),
      opt("dmpTam", &CorpoCrash::dmpTam), opt("dmp", &CorpoCrash::dmp));
};
template <>
struct Record<CrashReceipt> {
  static constexpr std::string_view name = "CrashReceipt";
  static constexpr auto fields = std::make_tuple(opt("relato", &CrashReceipt::relato), opt("fechou", &CrashReceipt::fechou));
};
}  // namespace vl::json

namespace vl {

std::expected<std::string, std::string> comprimir_dump(std::string_view dump) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (!cctx) return std::unexpected("zstd: no context");
  struct Free {
    ZSTD_CCtx* c;
    ~Free() { ZSTD_freeCCtx(c); }
  } free_ctx{cctx};
  if (ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 19))) return std::unexpected("zstd: level");
  std::string out;
  std::string chunk(32 * 1024, '\0');
  ZSTD_inBuffer in{dump.data(), dump.size(), 0};
  for (;;) {
    ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
    size_t left = ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_end);
    if (ZSTD_isError(left)) return std::unexpected(std::string("zstd: ") + ZSTD_getErrorName(left));
    out.append(chunk.data(), o.pos);
    if (left == 0) break;  // the frame is complete
  }
  return out;
}

Task<std::vector<CrashReceipt>> send_crash_report(std::shared_ptr<AppState> state, platform::SystemRoots roots) {
  std::vector<CrashReceipt> receipts;
  const auto& base = state->root;
  if (!load_prefs(base).crashAuto) {
    for (const auto& p : listar_pastas_crash(base)) remover(base, p);
    co_return receipts;
  }
  if (ENVIANDO_CRASH.exchange(true)) co_return receipts;
  struct Fim {
    ~Fim() { ENVIANDO_CRASH.store(false); }
  } fim;
  auto id = id_instalacao(base);
  if (!id) co_return receipts;

  std::optional<std::string> sistema;
  try {
    // Jobs are named before they are awaited: GCC 12 destroys the captures of a lambda built inside a
    // co_await expression twice.
    auto describe = [roots] { return sistema_json(descrever_sistema(roots)); };
    std::string text = co_await run_blocking(std::move(describe));
    if (text.size() <= MAX_SISTEMA) sistema = std::move(text);
  } catch (...) {
  }

  for (const auto& pasta : listar_pastas_crash(base)) {
    CorpoCrash c;
    c.id = *id;
    c.versao = std::string(VERSAO_LAUNCHER);
    c.hash = pasta.nome;
    auto crash = texto_limpo(base, pasta.caminho / "crash.txt", 4'000);
    if (!crash) {
      remover(base, pasta);
      continue;
    }
    c.crash = std::move(*crash);
    MetaCrash meta = ler_meta_crash(base, pasta.caminho / "meta.json").value_or(MetaCrash{});
    if (auto dump = read_file_in(base, pasta.caminho / "crash.dmp"); dump && !dump->empty()) {
      auto shared = std::make_shared<std::string>(std::move(*dump));
      std::expected<std::string, std::string> z = std::unexpected(std::string());
      try {
        auto compress = [shared] { return comprimir_dump(*shared); };
        z = co_await run_blocking(std::move(compress));
      } catch (...) {
      }
      if (z && z->size() <= MAX_DUMP_COMPRIMIDO) {
        c.dmp = base64_encode(*z);
        c.dmpTam = shared->size();
        c.dmpNome = meta.dmp;
      }
    }
    c.conta = meta.conta ? meta.conta : login_principal(base);
    c.versaoCliente = meta.versaoCliente;
    c.seq = meta.seq;
    c.fechou = meta.fechou;
    c.excecao = texto_limpo(base, pasta.caminho / "exception.txt", 40'000);
    c.logFps = texto_limpo(base, pasta.caminho / "desempenho.log", 60'000);
    c.sistema = sistema;

    auto out = co_await post_json(state->http, join_url(state->config.reportUrl, "crash"), json::to_text(c), CRASH_LIMIT);
    if (!out) break;
    const uint16_t st = out->status;
    const bool ok = st >= 200 && st <= 299;
    if (!ok && st != 400 && st != 413) break;
    remover(base, pasta);
    registrar_enviado(base, pasta.nome);
    if (!ok) continue;
    const RespostaRelato answer = ler_resposta_relato(out->body);
    if (answer.repetido) continue;
    CrashReceipt r;
    r.relato = answer.relato;
    r.fechou = meta.fechou;
    receipts.push_back(r);
  }
  co_return receipts;
}

Task<std::string> enviar_crash(std::shared_ptr<AppState> state, platform::SystemRoots roots) {
  if (state->local) co_return "[]";
  collect_crash(state->root, std::nullopt, std::nullopt);
  std::vector<CrashReceipt> r = co_await send_crash_report(state, std::move(roots));
  co_return json::to_text(r);
}

}  // namespace vl
