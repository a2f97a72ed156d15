#include "games/processos_jogo.hpp"

#include <memory>
#include <system_error>
#include <vector>

#include "games/abertos.hpp"
#include "games/abertura.hpp"
#include "platform/process.hpp"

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

}  // namespace

uint64_t contar_processos_jogo(const fs::path& exe, const fs::path& proc) {
  return platform::processes_running(proc, platform::program_target(exe)).size();
}

bool prazo_vencido(uint64_t criado) {
  using Filetime = std::chrono::duration<uint64_t, std::ratio<1, 10'000'000>>;
  const uint64_t agora = platform::creation_time_now();
  return agora < criado || agora - criado >= std::chrono::duration_cast<Filetime>(PRAZO_CLIENTE).count();
}

std::optional<platform::FileId> programa_vigia() {
  auto vigia = programa_ao_lado(platform::WAITER_NAME);
  return vigia ? platform::file_id(*vigia) : std::nullopt;
}

std::vector<ProcessoJogo> processos_jogo(const fs::path& exe) {
  std::vector<ProcessoJogo> out;
  for (uint32_t c : platform::processes_running("/proc", platform::program_target(exe))) {
    auto sessao = platform::session_of(c);
    auto t = platform::times_of(c);
    if (sessao && t) out.push_back(ProcessoJogo{c, *sessao, t->criado});
  }
  return out;
}

std::optional<uint32_t> achar_cliente(const platform::Process& p, const fs::path& exe,
                                      const std::vector<ProcessoJogo>* jogo) {
  if (p.waited()) {
    const auto alvo = platform::program_target(exe);
    for (uint32_t c : platform::children_of(p.waiter_pid()))
      if (platform::process_runs("/proc", c, alvo)) return c;
  } else if (p.lost_waiter()) {
    // The waiter began a session of its own, which its programs keep after it died; no other process is
    // given its number while they run. A process of it that began before the waiter is none of its own.
    std::vector<ProcessoJogo> andando;
    if (!jogo) andando = processos_jogo(exe);
    for (const ProcessoJogo& c : jogo ? *jogo : andando)
      if (c.sessao == p.waiter_pid() && c.criado >= p.waiter_created()) return c.pid;
  }
  return std::nullopt;
}

void ligar_iniciador(platform::Process& p, uint32_t sessao) {
  auto iniciador = programa_ao_lado(INICIADOR_WINE);
  if (!iniciador) return;
  const auto alvo = platform::program_target(*iniciador);
  for (uint32_t c : platform::processes_running("/proc", alvo))
    if (platform::session_of(c) == sessao) p.bind_writer(c);
}

bool ligar_cliente(platform::Process& p, uint32_t cliente) {
  const uint32_t sessao = p.waiter_pid();
  if (!p.bind_client(cliente)) return false;
  if (sessao != 0 && platform::session_of(cliente) == sessao) ligar_iniciador(p, sessao);
  return true;
}

void ligar_clientes(AppState& s) {
  TabelaJogos& t = tabela_jogos(s);
  std::vector<std::shared_ptr<platform::Process>> soltos;
  bool perdidos = false;
  {
    auto g = travar_jogos(t);
    for (const auto& [id, j] : t.jogos)
      if (j.processo && j.processo->pid() == 0 && (j.processo->waited() || j.processo->lost_waiter())) {
        soltos.push_back(j.processo);
        perdidos = perdidos || j.processo->lost_waiter();
      }
  }
  if (soltos.empty()) return;
  auto exe = executavel_jogo(s);
  if (!exe) return;
  // One walk of the processes for every lost waiter: many pending entries cost what one does.
  std::vector<ProcessoJogo> jogo;
  if (perdidos) jogo = processos_jogo(*exe);
  for (auto& p : soltos) {
    auto c = achar_cliente(*p, *exe, &jogo);
    if (!c || !ligar_cliente(*p, *c)) {
      // Its waiter died before it knew the client: the client is given a fixed time from the waiter's start to
      // come up; then its run counts as ended.
      if (p->lost_waiter() && prazo_vencido(p->waiter_created())) p->give_up();
      continue;
    }
    const uint64_t criado = p->times().value_or(platform::ProcessTimes{}).criado;
    auto g = travar_jogos(t);
    for (auto& [id, j] : t.jogos) {
      if (j.processo != p) continue;
      j.pid = *c;
      j.criado = criado;
      t.mudou = true;
    }
    salvar_abertos(s.root, t.jogos);
  }
}

bool processo_do_jogo(uint32_t pid, const fs::path& exe, const fs::path& proc) {
  return platform::process_runs(proc, pid, platform::program_target(exe));
}

bool mesmo_caminho(std::string_view imagem, const fs::path& exe) {
  return sem_sufixo_apagado(imagem) == referencia(exe);
}

}  // namespace vl
