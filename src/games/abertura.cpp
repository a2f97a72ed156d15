/*
 * Starts game clients one at a time from the front of the game table's launch queue and records
 * each outcome in the table, or emits "jogo-erro" when an attempt fails. passo_abertura holds the
 * table's lock only to read or change entries. The Wine prefix check and the start itself run
 * without the lock, so the step checks afterwards that the same request is still at the front.
 * tentar_abrir runs its checks in a fixed order: no update running, executable present, fewer than
 * LIMITE_JOGOS clients running, then the login. Only after those does it write the language, build
 * the spawn request and start the client, under the waiter program when one is shipped beside the
 * launcher and as a direct child otherwise.
 */
#include "games/abertura.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "app/data_dir.hpp"
#include "shared/contas.hpp"
#include "shared/prefs.hpp"
#include "shared/settings.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "platform/wine.hpp"
#include "games/wine_prefixo.hpp"
#include "shared/crash_collect.hpp"
#include "shared/game_config.hpp"
#include "shared/paths.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vl {
namespace {
// The event "jogo-erro": a launch attempt that failed.
struct EventoJogoErro {
  std::string contaId;
  std::string apelido;
  std::string code;
  std::string detail;
};
}  // namespace
}  // namespace vl

// Every field is required under its own key; passo_abertura turns one event into text with
// json::to_text before emitting it.
template <>
struct vl::json::Record<vl::EventoJogoErro> {
  static constexpr std::string_view name = "EventoJogoErro";
  static constexpr auto fields =
      std::make_tuple(req("contaId", &EventoJogoErro::contaId), req("apelido", &EventoJogoErro::apelido),
                      req("code", &EventoJogoErro::code), req("detail", &EventoJogoErro::detail));
};

namespace vl {

namespace fs = std::filesystem;

namespace {

// The name and credential a client starts with; leve comes from the account's profile "leve" and
// becomes ZEP_PERFIL.
struct Login {
  std::string conta;
  std::string credencial;
  bool leve = false;
};

// Every check before a start; the first that fails ends the attempt.
Result<Login> verificar(const fs::path& root, const PedidoAbertura& p) {
  // A request that carries its own pair (the stand-alone launch) skips the saved-account lookup
  // and is never "leve".
  if (p.credenciais) return Login{p.credenciais->first, p.credenciais->second, false};
  auto conta = buscar_conta(root, p.contaId);
  if (!conta) return std::unexpected(CommandError::make("conta-sumiu", p.contaId));
  // An account with an empty hash or flagged senhaErrada fails with "login-empty" and an empty
  // detail.
  if (conta->hash.empty() || conta->senhaErrada) return std::unexpected(CommandError::make("login-empty", ""));
  return Login{conta->conta, conta->hash, conta->perfil == "leve"};
}

}  // namespace

// Looks only in the folder of the running executable; an error while checking counts the same as a
// missing file.
std::optional<fs::path> programa_ao_lado(std::string_view nome) {
  auto self = platform::executable_path();
  if (!self) return std::nullopt;
  fs::path p = self->parent_path() / std::string(nome);
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

namespace {

// A fresh exit-code file in the launcher data folder's "saidas" for one client, its folder made.
std::shared_ptr<const platform::CodeFile> nova_saida(const fs::path& base, Clock::WallTime agora) {
  auto d = DataDir::open_making(base);
  // A null answer makes tentar_abrir start the client as its own child, without the waiter.
  if (!d || !d->make_folder("saidas")) return nullptr;
  return arquivo_saida(base, novo_nome_saida(agora.time_since_epoch().count()));
}

// pid is the client's own id; under the waiter it stays 0 when the client can't be found. criado
// stays 0 when the process times can't be read.
struct Iniciado {
  std::shared_ptr<platform::Process> processo;
  uint32_t pid = 0;
  uint64_t criado = 0;
};

Result<Iniciado> tentar_abrir(AppState& s, const PedidoAbertura& p) {
  if (s.update_ctl.busy.load()) return std::unexpected(CommandError::make("busy", "espere a atualização terminar"));
  auto exe = executavel_jogo(s);
  if (!exe) return std::unexpected(exe.error());
  std::error_code ec;
  if (!fs::is_regular_file(*exe, ec)) return std::unexpected(CommandError::make("not-installed", exe->string()));
  // Counts running processes of this executable; at LIMITE_JOGOS or more the attempt fails with
  // "limite", and passo_abertura then empties the whole queue.
  const uint64_t rodando = contar_processos_jogo(*exe);
  if (rodando >= LIMITE_JOGOS) return std::unexpected(CommandError::make("limite", fmt::format("{}", LIMITE_JOGOS)));
  Result<Login> login = verificar(s.root, p);
  if (!login) return std::unexpected(login.error());

  const Prefs prefs = load_prefs(s.root);
  // "pt-BR" gives "pt"; "p", "es" or an empty tag give "en".
  const std::string idioma = p.lang.size() >= 2 && p.lang.starts_with("pt") ? "pt" : "en";
  if (auto r = ensure_system_ini(s.root); !r) return std::unexpected(r.error());
  if (auto r = ini_write(system_ini(s.root), "Language", "lang", idioma); !r) return std::unexpected(r.error());

  (void)remove_file_in(s.root, status_jogo_path(s.root, p.contaId));
  (void)remove_file_in(s.root, jogo_txt_path(s.root));

  // Performance data rotates only when no client of this executable runs; crash collection runs on
  // every attempt outside local-test mode.
  const bool local = s.local.has_value();
  if (!local) {
    if (contar_processos_jogo(*exe) == 0) rotacionar_desempenho(s.root);
    collect_crash(s.root, std::nullopt, std::nullopt);
  }

  platform::SpawnRequest req;
  req.exe = *exe;
  req.args = game_config(s.update_ctl, s.config).args;
  const auto ao_lado = programa_ao_lado;
  if (platform::is_windows_program(*exe)) {
    // A Windows client runs through Wine, in the prefix the launch step made sure of, under the starter that
    // hands its whole exit code back when there is one.
    auto wine = platform::find_wine();
    if (!wine) return std::unexpected(CommandError::make("launch", wine.error()));
    auto prefixo = platform::wine_prefix();
    if (!prefixo) return std::unexpected(CommandError::make("launch", prefixo.error()));
    req.exe = *wine;
    // Wine becomes the program and the client's path its first argument; the later check req.exe
    // != *exe recognises this case by that swap.
    req.args.insert(req.args.begin(), exe->string());
    req.env.emplace_back("WINEPREFIX", prefixo->folder.string());
    const char* herdado = std::getenv("WINEDLLOVERRIDES");
    // An inherited WINEDLLOVERRIDES is passed through wine_dll_overrides; when unset, an empty
    // text is passed.
    req.env.emplace_back("WINEDLLOVERRIDES", platform::wine_dll_overrides(herdado ? herdado : ""));
    auto var = [](const char* n) {
      const char* v = std::getenv(n);
      return std::string_view(v ? v : "");
    };
    // A locale variable is added only when wine_utf8_locale answers a name and value for these
    // three.
    if (auto l = platform::wine_utf8_locale(var("LC_ALL"), var("LC_CTYPE"), var("LANG")))
      req.env.emplace_back(l->first, l->second);
  }
  // In local-test mode the login travels as an extra argument and ZEP_LOGIN is given no value;
  // otherwise ZEP_LOGIN holds "conta<TAB>credencial".
  if (local) req.args.push_back(formatar_login_local(*s.local, login->conta, login->credencial));
  req.working_folder = s.root;
  if (local)
    req.env.emplace_back("ZEP_LOGIN", std::nullopt);
  else
    req.env.emplace_back("ZEP_LOGIN", fmt::format("{}\t{}", login->conta, login->credencial));
  req.env.emplace_back("ZEP_JOGO", p.contaId);
  req.env.emplace_back("ZEP_ATALHO", prefs.atalho ? "1" : "0");
  // ZEP_PERFIL and ZEP_FPS_FUNDO carry "leve" and "20" when set, and no value otherwise.
  req.env.emplace_back("ZEP_PERFIL", login->leve ? std::optional<std::string>("leve") : std::nullopt);
  req.env.emplace_back("ZEP_FPS_FUNDO", prefs.fpsFundo ? std::optional<std::string>("20") : std::nullopt);

  // Installed files carry no modes: the executable is made runnable here, where it is about to run. A
  // failure shows in the start's own error.
  (void)platform::make_runnable(*exe);

  // Under the waiter, which keeps the client's whole exit code for this launcher or a later one; without it
  // (not shipped beside the launcher) the client is this process's own child.
  auto vigia = ao_lado(platform::WAITER_NAME);
  // The exit-code file is made only when the waiter exists; both are needed for the waited start.
  auto saida = vigia ? nova_saida(s.root, s.clock->wall_now()) : nullptr;
  std::shared_ptr<platform::Process> processo;
  uint32_t pid = 0;
  if (vigia && saida) {
    std::string cliente;
    // Only in the Wine case is the starter put first, with the exit file's path; cliente then
    // names the Windows executable. Without the starter, Wine runs directly under the waiter.
    if (req.exe != *exe) {
      if (auto starter = ao_lado(INICIADOR_WINE)) {
        req.args.insert(req.args.begin(), {starter->string(), caminho_saida(s.root, saida->name()).string()});
        cliente = exe->filename().string();
      }
    }
    auto w = platform::spawn_waited(req, *vigia, caminho_saida(s.root, saida->name()), cliente);
    if (!w) return std::unexpected(CommandError::make("launch", platform::os_error_message(w.error())));
    processo = platform::Process::open_waited(*w, saida);
    if (!processo)
      return std::unexpected(CommandError::make("launch", fmt::format("não consegui acompanhar o processo {}", *w)));
    // The handle belongs to the waiter. pid is set only when achar_cliente finds the client and
    // ligar_cliente attaches it.
    if (auto c = achar_cliente(*processo, *exe); c && ligar_cliente(*processo, *c)) pid = *c;
  } else {
    auto w = platform::spawn_watched(req);
    if (!w) return std::unexpected(CommandError::make("launch", platform::os_error_message(w.error())));
    processo = platform::Process::open(*w);
    if (!processo)
      return std::unexpected(CommandError::make("launch", fmt::format("não consegui acompanhar o processo {}", *w)));
    // A direct child: the spawned id is the client's own.
    pid = *w;
  }
  Iniciado r{processo, pid, 0};
  if (auto t = processo->times()) r.criado = t->criado;
  return r;
}

}  // namespace

Result<fs::path> executavel_jogo(AppState& s) {
  return resolver_caminho_jogo(s.root, game_config(s.update_ctl, s.config).exe);
}

std::string formatar_login_local(const Local& local, std::string_view login, std::string_view senha) {
  return fmt::format("tom:{},{},{},{}", local.servidor, local.porta, login, senha);
}

void mostrar_janela_principal(AppHandle& app) { app.show_main(); }

namespace {

// A Windows client needs its Wine prefix. While the prefix is being made the request waits at the front of
// the queue and its entry shows "abrindo"; answers false then. A failed making fails the request.
bool prefixo_pronto(AppState& s, std::optional<CommandError>& erro) {
  auto exe = executavel_jogo(s);
  if (!exe || !platform::is_windows_program(*exe)) return true;
  auto wine = platform::find_wine();
  auto prefixo = platform::wine_prefix();
  if (!wine || !prefixo) return true;  // the attempt itself reports what is missing
  auto r = preparar_prefixo(*wine, *prefixo);
  if (!r) {
    erro = CommandError::make("launch", r.error());
    return true;
  }
  return *r == PrefixoWine::pronto;
}

}  // namespace

void passo_abertura(AppHandle& app, AppState& s, Instant agora) {
  TabelaJogos& t = tabela_jogos(s);
  std::string primeiro;
  {
    auto g = travar_jogos(t);
    if (t.fila.empty()) return;
    // With an interval of 2 s and the last attempt ending at 10 s, a step at 11 s does nothing.
    if (t.ultimaAbertura && agora - *t.ultimaAbertura < tempos_jogos().intervalo_abertura) return;
    primeiro = t.fila.front().contaId;
  }
  std::optional<CommandError> erro_prefixo;
  const bool pronto = prefixo_pronto(s, erro_prefixo);

  PedidoAbertura p;
  {
    auto g = travar_jogos(t);
    // While the prefix was checked without the lock, the request may have been closed or the queue
    // replaced; then this step ends and the next one starts over.
    if (t.fila.empty() || t.fila.front().contaId != primeiro) return;
    if (!pronto) {
      // The entry turns abrindo once; mudou is set only on that change, so repeated waiting steps
      // don't flag it again.
      if (auto it = t.jogos.find(primeiro); it != t.jogos.end() && it->second.estado != EstadoJogo::abrindo) {
        it->second.estado = EstadoJogo::abrindo;
        t.mudou = true;
      }
      return;
    }
    // The request leaves the queue before the attempt, so a failed request is never retried by a
    // later step.
    p = std::move(t.fila.front());
    t.fila.pop_front();
  }

  // A failed prefix becomes the attempt's result without calling tentar_abrir.
  Result<Iniciado> r = erro_prefixo ? Result<Iniciado>(std::unexpected(*erro_prefixo)) : tentar_abrir(s, p);

  std::string apelido;
  {
    auto g = travar_jogos(t);
    const Instant fim = s.clock->steady_now();
    // Set after success and failure alike, so the interval counts from the end of this attempt.
    t.ultimaAbertura = fim;
    auto it = t.jogos.find(p.contaId);
    if (r) {
      if (it != t.jogos.end()) {
        JogoAberto& j = it->second;
        j.estado = EstadoJogo::abrindo;
        j.processo = r->processo;
        j.pid = r->pid;
        j.criado = r->criado;
        j.desde = fim;
        // A previous run's exit code, text and flags are cleared; quedas is kept.
        j.codigo.reset();
        j.texto.clear();
        j.fechadoPeloUsuario = false;
        j.chegouSelecao = false;
      }
      // An entry closed while its client started: the client runs on untracked.
      t.mudou = true;
      // The list of running clients is saved after each successful start.
      salvar_abertos(s.root, t.jogos);
      return;
    }
    if (it != t.jogos.end()) {
      apelido = it->second.apelido;
      // The failed entry is removed; its apelido is kept only for the event.
      t.jogos.erase(it);
    }
    if (r.error().code == "limite") {
      // At the limit, every queued request and its entry are dropped too, so none is attempted
      // while the limit is reached.
      for (const auto& q : t.fila) t.jogos.erase(q.contaId);
      t.fila.clear();
    }
    t.mudou = true;
  }
  // Emitted after the lock is released, and followed by showing the main window.
  app.emit("jogo-erro", json::to_text(EventoJogoErro{p.contaId, apelido, r.error().code, r.error().detail}));
  mostrar_janela_principal(app);
}

}  // namespace vl
