/*
 * Sends the report folders filed by the crash collector to the "crash" endpoint, one POST each,
 * and gathers a receipt for each report newly accepted. Each body is built from the folder's texts
 * and its meta.json, and from one machine description made per run. The dump is compressed by
 * Compressor into a zstd frame and carried as base64. A folder that was sent or refused is deleted
 * and its name appended to enviados.txt, which the collector checks before filing. The
 * ENVIANDO_CRASH flag of ReportsState keeps two runs from overlapping.
 */
#include "reports/crash_send.hpp"

#include <zstd.h>

#include "app/data_dir.hpp"
#include "shared/contas.hpp"
#include "shared/prefs.hpp"
#include "platform/file_stream.hpp"
#include "shared/crash_collect.hpp"
#include "reports/clock_ids.hpp"
#include "reports/net.hpp"
#include "reports/reports_state.hpp"
#include "reports/resposta.hpp"
#include "reports/sistema.hpp"
#include "shared/texto.hpp"
#include "util/crypto.hpp"
#include "util/json.hpp"

namespace vl {

namespace {

constexpr std::chrono::milliseconds CRASH_LIMIT{60'000};
// A machine description longer than this many bytes is left out of every body of the run.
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
  if (auto text = read_data_file(base, kEnviados, MAX_ARQUIVO_PEQUENO)) {
    std::string_view s = *text;
    while (!s.empty()) {
      size_t nl = s.find('\n');
      std::string_view line = s.substr(0, nl);
      // A line written with "\r\n" loses its "\r", so names compare the same either way.
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines.emplace_back(line);
      if (nl == std::string_view::npos) break;
      s.remove_prefix(nl + 1);
    }
  }
  lines.push_back(nome);
  // Keeps the newest MAX_ENVIADOS names: with 100 stored and one added, 101 − 100 = 1 name, the
  // oldest, is erased. The file is rewritten joined by "\n", with no final newline.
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
      opt("versaoCliente", &CorpoCrash::versaoCliente), opt("seq", &CorpoCrash::seq),
      opt("fechou", &CorpoCrash::fechou), opt("hash", &CorpoCrash::hash), opt("crash", &CorpoCrash::crash),
      opt("excecao", &CorpoCrash::excecao), opt("logFps", &CorpoCrash::logFps), opt("sistema", &CorpoCrash::sistema),
      opt("dmpNome", &CorpoCrash::dmpNome), opt("dmpTam", &CorpoCrash::dmpTam), opt("dmp", &CorpoCrash::dmp));
};
template <>
struct Record<CrashReceipt> {
  static constexpr std::string_view name = "CrashReceipt";
  static constexpr auto fields =
      std::make_tuple(opt("relato", &CrashReceipt::relato), opt("fechou", &CrashReceipt::fechou));
};
}  // namespace vl::json

namespace vl {

namespace {

// The level-19 streaming encoder, fed a piece at a time; its output is kept up to a bound.
class Compressor {
 public:
  explicit Compressor(size_t max_frame) : max_(max_frame) {}
  ~Compressor() { ZSTD_freeCCtx(cctx_); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // The frame names its content size, as a frame made in one call does: decoders that size their output
  // from it keep working. A file whose size changes while it is read then fails the frame.
  std::expected<void, std::string> start(uint64_t size) {
    if (!cctx_) return std::unexpected("zstd: no context");
    if (ZSTD_isError(ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, 19))) return std::unexpected("zstd: level");
    if (ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(cctx_, size))) return std::unexpected("zstd: size");
    return {};
  }
  // Feeds a piece (`last`: the end of the input, which completes the frame).
  std::expected<void, std::string> feed(std::string_view piece, bool last) {
    ZSTD_inBuffer in{piece.data(), piece.size(), 0};
    const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
    for (;;) {
      // Each round gives the encoder the 32 KiB chunk_ as its output and appends what it wrote, so
      // out_ grows by at most 32 KiB a round.
      ZSTD_outBuffer o{chunk_.data(), chunk_.size(), 0};
      size_t left = ZSTD_compressStream2(cctx_, &o, &in, mode);
      if (ZSTD_isError(left)) return std::unexpected(std::string("zstd: ") + ZSTD_getErrorName(left));
      // The bound is checked before appending, so out_ never holds more than max_; with max_ at
      // std::string::npos the check can never fire.
      if (out_.size() + o.pos > max_) return std::unexpected("zstd: frame too large");
      out_.append(chunk_.data(), o.pos);
      // With ZSTD_e_end the loop runs until zstd has nothing left to flush. Otherwise it stops
      // once the piece is consumed, and later calls flush any input still held in the context.
      if (last ? left == 0 : in.pos == in.size) return {};  // the frame is complete, or the piece taken
    }
  }
  std::string take() { return std::move(out_); }

 private:
  ZSTD_CCtx* cctx_ = ZSTD_createCCtx();
  size_t max_;
  std::string out_;
  std::string chunk_ = std::string(32 * 1024, '\0');
};

}  // namespace

std::expected<std::string, std::string> comprimir_dump(std::string_view dump) {
  Compressor c(std::string::npos);
  if (auto ok = c.start(dump.size()); !ok) return std::unexpected(ok.error());
  if (auto ok = c.feed(dump, true); !ok) return std::unexpected(ok.error());
  return c.take();
}

std::expected<DumpComprimido, std::string> comprimir_dump_arquivo(const std::filesystem::path& base,
                                                                  const std::filesystem::path& file, size_t max_frame) {
  auto fd = open_file_in(base, file);
  if (!fd) return std::unexpected("dump: " + std::to_string(fd.error()));
  auto size = platform::file_size(*fd);
  if (!size) return std::unexpected("dump: " + std::to_string(size.error()));
  // This check refuses a large file before reading it; the check after the reading catches a file
  // that grew while it was read.
  if (*size > MAX_DUMP_BYTES) return std::unexpected("dump: too large");
  Compressor c(max_frame);
  if (auto ok = c.start(*size); !ok) return std::unexpected(ok.error());
  std::string failure;
  // Pieces are fed one behind the reading, so the last one can close the frame.
  std::string held;
  bool any = false;
  // Each call first feeds the piece held from the call before, then holds the new one. For pieces
  // A, B and C: A is held, A is fed when B arrives, B is fed when C arrives, and C is fed after
  // the reading with last set. A failed feed stores its message in failure and returns false to
  // stop the reading.
  auto read = platform::read_pieces(*fd, 1 << 20, [&](std::string_view piece) {
    if (any) {
      if (auto ok = c.feed(held, false); !ok) {
        failure = ok.error();
        return false;
      }
    }
    held.assign(piece);
    any = true;
    return true;
  });
  if (!read) return std::unexpected("dump: " + std::to_string(read.error()));
  if (!failure.empty()) return std::unexpected(failure);
  if (*read > MAX_DUMP_BYTES) return std::unexpected("dump: too large");
  // An empty file feeds only an empty last piece, which still closes a frame; the sender leaves
  // such a dump out because its tamanho is 0.
  if (auto ok = c.feed(held, true); !ok) return std::unexpected(ok.error());
  return DumpComprimido{c.take(), *read};
}

Task<std::vector<CrashReceipt>> send_crash_report(std::shared_ptr<AppState> state, platform::SystemRoots roots) {
  std::vector<CrashReceipt> receipts;
  const auto& base = state->root;
  // With automatic sending off, every waiting folder is deleted unsent and no receipt is returned.
  if (!load_prefs(base).crashAuto) {
    for (const auto& p : listar_pastas_crash(base)) remover(base, p);
    co_return receipts;
  }
  ReportsState& reports = reports_state(*state);
  // exchange returns the flag's old value, so a run already in progress makes this one return at
  // once; Fim clears the flag on every later co_return of this run.
  if (reports.ENVIANDO_CRASH.exchange(true)) co_return receipts;
  struct Fim {
    ReportsState& reports;
    ~Fim() { reports.ENVIANDO_CRASH.store(false); }
  } fim{reports};
  auto id = id_instalacao(base);
  if (!id) co_return receipts;

  std::optional<std::string> sistema;
  // The description is made once on the blocking pool and reused for every folder; a failure, or a
  // text over MAX_SISTEMA, only leaves sistema out.
  auto describe = [&roots] { return system_json(descrever_sistema(roots)); };
  std::expected<std::string, std::string> text = co_await run_blocking_caught(describe);
  if (text && text->size() <= MAX_SISTEMA) sistema = std::move(*text);

  for (const auto& pasta : listar_pastas_crash(base)) {
    CorpoCrash c;
    c.id = *id;
    c.versao = std::string(VERSAO_LAUNCHER);
    c.hash = pasta.nome;
    auto crash = texto_limpo(base, pasta.caminho / "crash.txt", 4'000);
    // A folder for whose crash.txt texto_limpo gives no text is deleted unsent.
    if (!crash) {
      remover(base, pasta);
      continue;
    }
    c.crash = std::move(*crash);
    // A missing or invalid meta.json gives an empty MetaCrash, so its fields are left out and the
    // account falls back to login_principal.
    MetaCrash meta = ler_meta_crash(base, pasta.caminho / "meta.json").value_or(MetaCrash{});
    {
      // Read and compressed a piece at a time on the blocking pool: the dump never sits whole in memory.
      const std::filesystem::path file = pasta.caminho / "crash.dmp";
      auto compress = [&base, &file] { return comprimir_dump_arquivo(base, file, MAX_DUMP_COMPRIMIDO); };
      std::expected<std::expected<DumpComprimido, std::string>, std::string> ran =
          co_await run_blocking_caught(compress);
      // Starts as a failure, so an exception caught by run_blocking_caught and a compression error
      // both send the report without a dump; a dump of zero bytes is also left out.
      std::expected<DumpComprimido, std::string> z = std::unexpected(std::string());
      if (ran) z = std::move(*ran);
      if (z && z->tamanho > 0) {
        c.dmp = base64_encode(z->frame);
        c.dmpTam = z->tamanho;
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

    auto out = co_await post_json(state->http, join_url(state->config.reportUrl, "crash"), json::to_text(c),
                                  CRASH_LIMIT, RESPOSTA_MAX);
    // With no answer the run stops, and this folder and every later one wait for the next run.
    if (!out) break;
    const uint16_t st = out->status;
    const bool ok = st >= 200 && st <= 299;
    // 400 and 413 mean the service refused this body. The folder is deleted and recorded like a
    // sent one but gets no receipt, so it is never retried.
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
  // Local test mode neither files nor sends anything.
  if (state->local) co_return "[]";
  // Filed without an account or a closing state, so the account comes from login_principal.
  collect_crash(state->root, std::nullopt, std::nullopt);
  std::vector<CrashReceipt> r = co_await send_crash_report(state, std::move(roots));
  co_return json::to_text(r);
}

}  // namespace vl
