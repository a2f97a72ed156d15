#include "games/abertura.hpp"

#include <fmt/format.h>

#include <system_error>

#include "app/data_dir.hpp"
#include "games/contas.hpp"
#include "games/prefs.hpp"
#include "games/settings.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "reports/crash_collect.hpp"
#include "update/check.hpp"
#include "update/paths.hpp"
#include "util/text.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {

std::string_view sem_sufixo_apagado(std::string_view p) {
  if (p.ends_with(platform::DELETED_SUFFIX)) p.remove_suffix(platform::DELETED_SUFFIX.size());
  return p;
}

std::string referencia(const fs::path& exe) {
  std::error_code ec;
  fs::path c = fs::canonical(exe, ec);
  return ec ? exe.string() : c.string();
}

std::string nome_final(std::string_view p) {
  auto slash = p.rfind('/');
  return ascii_lower(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string jogo_erro_json(std::string_view id, std::string_view apelido, const CommandError& e) {
  return fmt::format("{{\"contaId\":{},\"apelido\":{},\"code\":{},\"detail\":{}}}", json::quote(id),
                     json::quote(apelido), json::quote(e.code), json::quote(e.detail));
}

struct Login {
  std::string conta;
  std::string credencial;
  bool leve = false;
};

// Every check before a start; the first that fails ends the attempt.
Result<Login> verificar(AppState& s, const PedidoAbertura& p) {
  if (p.credenciais) return Login{p.credenciais->first, p.credenciais->second, false};
  auto conta = buscar_conta(s.root, p.contaId);
  if (!conta) return std::unexpected(CommandError::make("conta-sumiu", p.contaId));
  if (conta->hash.empty() || conta->senhaErrada) return std::unexpected(CommandError::make("login-empty", ""));
  return Login{conta->conta, conta->hash, conta->perfil == "leve"};
}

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
  const uint64_t rodando = contar_processos_jogo(*exe);
  if (rodando >= LIMITE_JOGOS) return std::unexpected(CommandError::make("limite", fmt::format("{}", LIMITE_JOGOS)));
  Result<Login> login = verificar(s, p);
  if (!login) return std::unexpected(login.error());

  const Prefs prefs = load_prefs(s.root);
  const std::string idioma = p.lang.size() >= 2 && p.lang.starts_with("pt") ? "pt" : "en";
  if (auto r = ensure_system_ini(s.root); !r) return std::unexpected(r.error());
  if (auto r = ini_write(system_ini(s.root), "Language", "lang", idioma); !r) return std::unexpected(r.error());

  (void)remove_file_in(s.root, status_jogo_path(s.root, p.contaId));
  (void)remove_file_in(s.root, jogo_txt_path(s.root));

  const bool local = s.local.has_value();
  if (!local) {
    if (contar_processos_jogo(*exe) == 0) rotacionar_desempenho(s.root);
    collect_crash(s.root, std::nullopt, std::nullopt);
  }

  platform::SpawnRequest req;
  req.exe = *exe;
  req.args = game_config(s.update_ctl, s.config).args;
  if (local) req.args.push_back(formatar_login_local(*s.local, login->conta, login->credencial));
  req.working_folder = s.root;
  if (local) req.env.emplace_back("ZEP_LOGIN", std::nullopt);
  else req.env.emplace_back("ZEP_LOGIN", fmt::format("{}\t{}", login->conta, login->credencial));
  req.env.emplace_back("ZEP_JOGO", p.contaId);
  req.env.emplace_back("ZEP_ATALHO", prefs.atalho ? "1" : "0");
  req.env.emplace_back("ZEP_PERFIL", login->leve ? std::optional<std::string>("leve") : std::nullopt);
  req.env.emplace_back("ZEP_FPS_FUNDO", prefs.fpsFundo ? std::optional<std::string>("20") : std::nullopt);

  // Installed files carry no modes: the executable is made runnable here, where it is about to run. A
  // failure shows in the start's own error.
  (void)platform::make_runnable(*exe);
  auto pid = platform::spawn_watched(req);
  if (!pid) return std::unexpected(CommandError::make("launch", platform::os_error_message(pid.error())));
  auto processo = platform::Process::open(*pid);
  if (!processo) return std::unexpected(CommandError::make("launch", fmt::format("não consegui acompanhar o processo {}", *pid)));
  Iniciado r{processo, *pid, 0};
  if (auto t = processo->times()) r.criado = t->criado;
  return r;
}

}  // namespace

fs::path abertos_path(const fs::path& base) { return pasta_launcher(base) / "abertos.json"; }
fs::path status_jogo_path(const fs::path& base, std::string_view id) {
  return pasta_launcher(base) / fmt::format("jogo-{}.txt", id);
}
fs::path jogo_txt_path(const fs::path& base) { return pasta_launcher(base) / "jogo.txt"; }

void salvar_abertos(const fs::path& base, const std::map<std::string, JogoAberto>& jogos) {
  std::vector<Aberto> lista;
  for (const auto& [id, j] : jogos)
    if (j.processo) lista.push_back(Aberto{id, j.pid, j.criado, j.conta, j.apelido});
  (void)write_data_file(base, "abertos.json", json::to_text(lista));
}

Result<fs::path> executavel_jogo(AppState& s) {
  return resolver_caminho_jogo(s.root, game_config(s.update_ctl, s.config).exe);
}

uint64_t contar_processos_jogo(const fs::path& exe) {
  const std::string nome = nome_final(exe.string());
  const std::string ref = referencia(exe);
  uint64_t n = 0;
  for (uint32_t pid : platform::list_processes()) {
    // Another user's process cannot be read and is skipped, as one that cannot be opened.
    auto imagem = platform::image_of(pid);
    if (!imagem) continue;
    std::string_view limpa = sem_sufixo_apagado(*imagem);
    if (nome_final(limpa) != nome) continue;
    if (limpa == ref) ++n;
  }
  return n;
}

bool mesmo_caminho(std::string_view imagem, const fs::path& exe) {
  return sem_sufixo_apagado(imagem) == referencia(exe);
}

std::string formatar_login_local(const Local& local, std::string_view login, std::string_view senha) {
  return fmt::format("tom:{},{},{},{}", local.servidor, local.porta, login, senha);
}

void mostrar_janela_principal(AppHandle& app) { app.show_main(); }

void passo_abertura(AppHandle& app, AppState& s, Instant agora) {
  PedidoAbertura p;
  {
    auto g = travar_jogos(s.games_lock);
    auto& t = s.games;
    if (t.fila.empty()) return;
    if (t.ultimaAbertura && agora - *t.ultimaAbertura < tempos_jogos().intervalo_abertura) return;
    p = std::move(t.fila.front());
    t.fila.pop_front();
  }

  Result<Iniciado> r = tentar_abrir(s, p);

  std::string apelido;
  {
    auto g = travar_jogos(s.games_lock);
    auto& t = s.games;
    const Instant fim = std::chrono::steady_clock::now();
    t.ultimaAbertura = fim;
    auto it = t.jogos.find(p.contaId);
    if (r) {
      if (it != t.jogos.end()) {
        JogoAberto& j = it->second;
        j.estado = "abrindo";
        j.processo = r->processo;
        j.pid = r->pid;
        j.criado = r->criado;
        j.desde = fim;
        j.codigo.reset();
        j.texto.clear();
        j.fechadoPeloUsuario = false;
        j.chegouSelecao = false;
      }
      // An entry closed while its client started: the client runs on untracked.
      t.mudou = true;
      salvar_abertos(s.root, t.jogos);
      return;
    }
    if (it != t.jogos.end()) {
      apelido = it->second.apelido;
      t.jogos.erase(it);
    }
    if (r.error().code == "limite") {
      for (const auto& q : t.fila) t.jogos.erase(q.contaId);
      t.fila.clear();
    }
    t.mudou = true;
  }
  app.emit("jogo-erro", jogo_erro_json(p.contaId, apelido, r.error()));
  mostrar_janela_principal(app);
}

}  // namespace vl
