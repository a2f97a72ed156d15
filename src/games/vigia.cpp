/*
 * Follows the game clients the table lists as running. passo_vigia runs at most once per vigia
 * interval and snapshots those clients under the table's lock. With the lock released, it settles
 * each one that exited (result code, crash collection, reopen decision, jogo-fim event) or folds
 * each live one's status file into its entry. passo_timers fires due reopen timers as reabrir
 * events, gives up on stuck reopens and ends the arrangement batch. Events, window calls and the
 * exit all come after the lock is released.
 */
#include "games/vigia.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <type_traits>

#include "app/data_dir.hpp"
#include "games/abertura.hpp"
#include "shared/contas.hpp"
#include "games/organizar_lote.hpp"
#include "shared/prefs.hpp"
#include "platform/process.hpp"
#include "shared/crash_collect.hpp"
#include "util/json.hpp"

namespace vl {
namespace {
// The event "jogo-fim": a client that ended.
struct EventoJogoFim {
  std::string contaId;
  std::string apelido;
  int32_t codigo = 0;
  std::string texto;
  // True only when the end left a reopen timer running (aguardando or caiu).
  bool reabre = false;
};
// The event "reabrir": the account whose client the page reopens.
struct EventoReabrir {
  std::string contaId;
};
}  // namespace
}  // namespace vl

template <>
struct vl::json::Record<vl::EventoJogoFim> {
  static constexpr std::string_view name = "EventoJogoFim";
  static constexpr auto fields =
      std::make_tuple(req("contaId", &EventoJogoFim::contaId), req("apelido", &EventoJogoFim::apelido),
                      req("codigo", &EventoJogoFim::codigo), req("texto", &EventoJogoFim::texto),
                      req("reabre", &EventoJogoFim::reabre));
};
template <>
struct vl::json::Record<vl::EventoReabrir> {
  static constexpr std::string_view name = "EventoReabrir";
  static constexpr auto fields = std::make_tuple(req("contaId", &EventoReabrir::contaId));
};

namespace vl {

namespace {

// Latin-1 white space: tab through carriage return, space, next line (0x85) and no-break space
// (0xA0).
bool espaco_latin1(unsigned char c) { return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xA0; }

std::string_view aparar(std::string_view s) {
  while (!s.empty() && espaco_latin1(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && espaco_latin1(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Each byte is the character of the same number.
std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // 0xE9 (é) gives 0xC3, which is 0xC0 | 3, then 0xA9, which is 0x80 | 0x29.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Decimal digits with one optional sign ('-' only for signed types); anything else, or a value out of range,
// gives nothing.
template <class T>
std::optional<T> decimal(std::string_view s) {
  bool menos = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    menos = s[0] == '-';
    s.remove_prefix(1);
  }
  // A sign with nothing after it, or '-' for an unsigned type (even "-0"), gives nothing.
  if (s.empty() || (menos && !std::is_signed_v<T>)) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  if (menos) {
    // The magnitude may pass max by one: for int32_t, "-2147483648" gives v = 2147483648, which
    // negated as int64_t fits exactly.
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1) return std::nullopt;
    return static_cast<T>(-static_cast<int64_t>(v));
  }
  if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(v);
}

std::optional<std::string> texto_opcional(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // Cut to 48 bytes first; each Latin-1 byte is one character, so this is 48 characters and at
  // most 96 bytes of UTF-8.
  return latin1_to_utf8(s.substr(0, 48));
}

// The first line's bytes, trimmed. Every word is ASCII, which Latin-1 and UTF-8 write alike.
PalavraStatus palavra_status(std::string_view linha) {
  if (linha.empty()) return PalavraStatus::nenhuma;
  if (linha == "entrou") return PalavraStatus::entrou;
  if (linha == "jogo") return PalavraStatus::jogo;
  if (linha == "saiu") return PalavraStatus::saiu;
  if (linha == "erro") return PalavraStatus::erro;
  return PalavraStatus::outra;
}

// Only these result codes can lead to a reopen in cliente_terminou; with any other code the entry
// leaves the table.
bool codigo_de_queda(int32_t c) { return c == -1 || c == 2 || c == 6 || c == 8 || c == 9; }

// Settles a client whose process exited: file work runs without the table's lock, then one lock
// clears the entry's live fields, picks its next state and saves the open list; events come last.
void cliente_terminou(AppHandle& app, AppState& s, const std::string& id, uint32_t saida, bool unico, Instant agora) {
  TabelaJogos& t = tabela_jogos(s);
  const auto& tempos = tempos_jogos();
  const bool local = s.local.has_value();
  StatusJogo st = ler_status_jogo(s.root, id, unico);
  const int32_t c = codigo_resultado(st, saida, local);

  std::optional<Conta> salva = buscar_conta(s.root, id);
  std::optional<std::string> login;
  // The login for crash collection is the saved account's, else the entry's conta when the id has
  // no saved account.
  if (salva) {
    login = salva->conta;
  } else {
    auto g = travar_jogos(t);
    if (auto it = t.jogos.find(id); it != t.jogos.end()) login = it->second.conta;
  }
  // Skipped in local-test mode; the flag is true only for code -1, an exit that no status word
  // explains.
  if (!local) collect_crash(s.root, login, c == -1);
  if (c == 3 && id != AVULSA) marcar_senha_errada(s.root, id);
  (void)remove_file_in(s.root, status_jogo_path(s.root, id));

  bool reabre = false;
  bool outros = false;
  std::string apelido;
  {
    auto g = travar_jogos(t);
    // Read before this entry changes: whether any other client still runs, which decides below
    // whether the main window returns.
    for (const auto& [k, j] : t.jogos)
      if (k != id && j.processo) outros = true;
    auto it = t.jogos.find(id);
    if (it == t.jogos.end()) return;
    JogoAberto& j = it->second;
    j.processo.reset();
    j.memoria = 0;
    j.pid = 0;
    j.cpu = 0;
    j.amostraCpu.reset();
    j.personagem.reset();
    j.mapa.reset();
    j.nivel.reset();
    j.codigo = c;
    j.texto = st.texto;
    apelido = j.apelido;
    // The game processes are counted again in this same step, so the panel this end pushes no longer
    // counts the client; a count alone pushes nothing once the table is empty.
    t.ultimaContagem.reset();
    // Timed from the step's instant, which the panel pushed in this step counts from: a later instant would show
    // every wait one second longer.
    esquecer_tentativas_antigas(j.quedas, agora);
    // A reopen is due only for a saved account with reabrir on, a client the user did not close,
    // and a drop code.
    const bool devida = salva && salva->reabrir && c != 3 && !j.fechadoPeloUsuario && codigo_de_queda(c);
    // Codes 2 and 6 wait espera_longa as aguardando; that timer adds nothing to quedas, and these
    // codes never reach desistiu.
    if (devida && (c == 2 || c == 6)) {
      j.estado = EstadoJogo::aguardando;
      j.reabrirEm = agora + tempos.espera_longa;
      reabre = true;
    } else if (devida && j.quedas.size() >= 3) {
      j.estado = EstadoJogo::desistiu;
      j.reabrirEm.reset();
    } else if (devida) {
      j.estado = EstadoJogo::caiu;
      j.reabrirEm = agora + tempos.espera_queda;
      reabre = true;
    } else {
      t.jogos.erase(it);
    }
    t.mudou = true;
    salvar_abertos(s.root, t.jogos);
  }
  app.emit("jogo-fim", json::to_text(EventoJogoFim{id, apelido, c, st.texto, reabre}));
  // Nothing reopens, and either no other client runs or the code is 3, 4, 5 or 7.
  if (!reabre && (!outros || c == 3 || c == 4 || c == 5 || c == 7)) mostrar_janela_principal(app);
}

void cliente_rodando(AppHandle& app, TabelaJogos& t, const std::filesystem::path& base, const std::string& id,
                     bool unico) {
  StatusJogo st = ler_status_jogo(base, id, unico);
  bool sair = false;
  {
    auto g = travar_jogos(t);
    size_t m = 0;
    for (const auto& [k, j] : t.jogos)
      if (j.processo) ++m;
    auto it = t.jogos.find(id);
    if (it == t.jogos.end()) return;
    JogoAberto& j = it->second;
    // Only entrou and jogo move the state; any other word, or no file, keeps the current one.
    const EstadoJogo novo = st.estado == PalavraStatus::entrou ? EstadoJogo::selecao
                            : st.estado == PalavraStatus::jogo ? EstadoJogo::jogo
                                                               : j.estado;
    if (novo == j.estado && st.personagem == j.personagem && st.mapa == j.mapa && st.nivel == j.nivel) return;
    j.estado = novo;
    if (novo == EstadoJogo::jogo) {
      j.personagem = st.personagem;
      j.mapa = st.mapa;
      j.nivel = st.nivel;
    } else {
      j.personagem.reset();
      j.mapa.reset();
      j.nivel.reset();
    }
    if ((novo == EstadoJogo::selecao || novo == EstadoJogo::jogo) && !j.chegouSelecao) {
      j.chegouSelecao = true;
      // Only with afterLaunch "close" and no other client running; a saved account that reopens
      // its client keeps the program open.
      if (m == 1 && load_prefs(base).afterLaunch == "close") {
        auto conta = buscar_conta(base, id);
        if (!conta || !conta->reabrir) sair = true;
      }
    }
    t.mudou = true;
  }
  if (sair) app.exit(0);
}

}  // namespace

StatusJogo interpretar_status_jogo(std::string_view bytes) {
  std::vector<std::string_view> linhas;
  // At most six lines, each without its CR and trimmed, with missing ones empty:
  // "erro\r\n7\r\nx\n" gives erro, code 7, text "x" and nothing else.
  while (!bytes.empty() && linhas.size() < 6) {
    auto nl = bytes.find('\n');
    std::string_view l = bytes.substr(0, nl);
    if (nl != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);
    linhas.push_back(aparar(l));
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
  }
  auto linha = [&](size_t i) { return i < linhas.size() ? linhas[i] : std::string_view{}; };
  StatusJogo st;
  st.estado = palavra_status(linha(0));
  st.codigo = decimal<int32_t>(linha(1));
  st.texto = latin1_to_utf8(linha(2).substr(0, 300));
  st.personagem = texto_opcional(linha(3));
  st.nivel = decimal<uint32_t>(linha(4));
  st.mapa = texto_opcional(linha(5));
  return st;
}

std::optional<StatusJogo> ler_linhas_status(const std::filesystem::path& base, const std::filesystem::path& p) {
  // Six short lines: a file far longer than that is no status file, and reads as one that cannot be read.
  auto bytes = read_file_in(base, p, MAX_STATUS_JOGO);
  if (!bytes) return std::nullopt;
  return interpretar_status_jogo(*bytes);
}

StatusJogo ler_status_jogo(const std::filesystem::path& base, std::string_view id, bool unico) {
  if (auto st = ler_linhas_status(base, status_jogo_path(base, id))) return *st;
  // The shared jogo.txt is tried only when one client is watched; with nothing readable the status
  // is nenhuma.
  if (unico)
    if (auto st = ler_linhas_status(base, jogo_txt_path(base))) return *st;
  return {};
}

// The status word outranks the exit code: "saiu" gives 0 even on exit 1, and "erro" without a
// number gives 9. Outside local-test mode with no word, exit 7 gives 7 and exit 1 gives -1. In
// local-test mode, no word gives 0.
int32_t codigo_resultado(const StatusJogo& st, uint32_t saida, bool local) {
  if (local && st.estado == PalavraStatus::nenhuma) return 0;
  if (st.estado == PalavraStatus::saiu) return 0;
  if (st.estado == PalavraStatus::erro) return st.codigo.value_or(9);
  if (saida >= 2 && saida <= 9) return static_cast<int32_t>(saida);
  if (saida == 0) return 0;
  return -1;
}

void esquecer_tentativas_antigas(std::vector<Instant>& quedas, Instant agora) {
  const auto janela = tempos_jogos().janela_quedas;
  // Kept: attempts younger than janela_quedas and any stamped after agora.
  std::erase_if(quedas, [&](Instant q) { return q <= agora && agora - q >= janela; });
}

void passo_vigia(AppHandle& app, AppState& s, Instant agora, Instant& anterior) {
  if (agora - anterior < tempos_jogos().vigia) return;
  anterior = agora;
  ligar_clientes(s);
  TabelaJogos& t = tabela_jogos(s);
  // Handles are copied under the lock and used after it; each shared pointer keeps its process
  // alive after cliente_terminou resets the entry's own.
  std::vector<std::pair<std::string, std::shared_ptr<platform::Process>>> vigiados;
  {
    auto g = travar_jogos(t);
    for (const auto& [id, j] : t.jogos)
      if (j.processo) vigiados.emplace_back(id, j.processo);
  }
  const bool unico = vigiados.size() == 1;
  for (auto& [id, processo] : vigiados) {
    if (auto saida = processo->exit_code())
      cliente_terminou(app, s, id, *saida, unico, agora);
    else
      cliente_rodando(app, t, s.root, id, unico);
  }
}

void passo_timers(AppHandle& app, TabelaJogos& t, const std::filesystem::path& base, Instant agora) {
  const auto& tempos = tempos_jogos();
  std::vector<std::string> reabrir;
  std::vector<uint32_t> pids;
  std::string layout;
  uint32_t monitor = 0;
  {
    auto g = travar_jogos(t);
    bool mudou = false;
    for (auto& [id, j] : t.jogos) {
      bool reabre = false;
      // A due aguardando timer reopens without counting an attempt; a due caiu timer first records
      // agora in quedas.
      if (j.estado == EstadoJogo::aguardando && j.reabrirEm && *j.reabrirEm <= agora) {
        reabre = true;
      } else if (j.estado == EstadoJogo::caiu && j.reabrirEm && *j.reabrirEm <= agora) {
        j.quedas.push_back(agora);
        reabre = true;
      } else if (j.estado == EstadoJogo::reabrindo && agora - j.desde > tempos.desiste_reabrindo) {
        j.estado = EstadoJogo::aguardando;
        j.reabrirEm = agora + tempos.espera_longa;
        mudou = true;
      }
      if (reabre) {
        j.estado = EstadoJogo::reabrindo;
        j.reabrirEm.reset();
        j.desde = agora;
        reabrir.push_back(id);
        mudou = true;
      }
    }
    // The batch ends once no listed entry is pending (live, abrindo or in the fila, and not yet at
    // selection or in game); otherwise it ends at lote->second.
    if (t.lote) {
      bool termina = true;
      for (const auto& id : t.lote->first) {
        auto it = t.jogos.find(id);
        if (it == t.jogos.end()) continue;
        const JogoAberto& j = it->second;
        if (j.estado == EstadoJogo::jogo || j.estado == EstadoJogo::selecao) continue;
        if (!(j.processo || j.estado == EstadoJogo::abrindo || j.estado == EstadoJogo::fila)) continue;
        termina = agora >= t.lote->second;
        break;
      }
      if (termina) {
        t.lote.reset();
        // The batch is cleared whatever the preferences; with organizarAuto, the pids of running
        // clients go to organizar_apos_lote in the order ler_contas_travado lists the accounts.
        Prefs prefs = load_prefs(base);
        if (prefs.organizarAuto) {
          for (const auto& c : ler_contas_travado(base))
            if (auto it = t.jogos.find(c.id); it != t.jogos.end() && it->second.processo)
              pids.push_back(it->second.pid);
          layout = prefs.layout;
          monitor = prefs.monitor;
        }
      }
    }
    if (mudou) t.mudou = true;
  }
  for (const auto& id : reabrir) app.emit("reabrir", json::to_text(EventoReabrir{id}));
  if (!pids.empty()) organizar_apos_lote(pids, layout, monitor);
}

void jogo_aguardar(TabelaJogos& t, const std::string& id, Instant agora) {
  auto g = travar_jogos(t);
  auto it = t.jogos.find(id);
  if (it == t.jogos.end() || it->second.processo) return;
  it->second.estado = EstadoJogo::aguardando;
  it->second.reabrirEm = agora + tempos_jogos().espera_longa;
  t.mudou = true;
}

}  // namespace vl
