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

// Whether any process still runs in the session a waiter began.
bool sessao_viva(uint32_t sessao) {
  for (uint32_t pid : platform::list_processes())
    if (platform::session_of(pid) == sessao) return true;
  return false;
}

}  // namespace

uint64_t contar_processos_jogo(const fs::path& exe, const fs::path& proc) {
  return platform::processes_running(proc, platform::program_target(exe)).size();
}

std::optional<uint32_t> achar_cliente(const platform::Process& p, const fs::path& exe) {
  const auto alvo = platform::program_target(exe);
  if (p.waited()) {
    for (uint32_t c : platform::children_of(p.waiter_pid()))
      if (platform::process_runs("/proc", c, alvo)) return c;
  } else if (p.lost_waiter()) {
    // The waiter began a session of its own, which its programs keep after it died; no other process is
    // given its number while they run.
    for (uint32_t c : platform::processes_running("/proc", alvo))
      if (platform::session_of(c) == p.waiter_pid()) return c;
  }
  return std::nullopt;
}

bool ligar_cliente(platform::Process& p, uint32_t cliente) {
  const uint32_t sessao = p.waiter_pid();
  if (!p.bind_client(cliente)) return false;
  if (sessao != 0 && platform::session_of(cliente) == sessao)
    if (auto iniciador = programa_ao_lado(INICIADOR_WINE)) {
      const auto alvo = platform::program_target(*iniciador);
      for (uint32_t c : platform::processes_running("/proc", alvo))
        if (platform::session_of(c) == sessao) p.bind_writer(c);
    }
  return true;
}

void ligar_clientes(AppState& s, Instant agora) {
  TabelaJogos& t = tabela_jogos(s);
  std::vector<std::pair<std::shared_ptr<platform::Process>, Instant>> soltos;
  {
    auto g = travar_jogos(t);
    for (const auto& [id, j] : t.jogos)
      if (j.processo && j.processo->pid() == 0 && (j.processo->waited() || j.processo->lost_waiter()))
        soltos.emplace_back(j.processo, j.desde);
  }
  if (soltos.empty()) return;
  auto exe = executavel_jogo(s);
  if (!exe) return;
  for (auto& [p, desde] : soltos) {
    auto c = achar_cliente(*p, *exe);
    if (!c || !ligar_cliente(*p, *c)) {
      // Its waiter died before it knew the client: the client is given the time a launch is given to come
      // up, and longer while anything its waiter started still runs (Wine on a busy machine takes longer);
      // then its run counts as ended.
      if (p->lost_waiter() && agora - desde >= tempos_jogos().intervalo_abertura && !sessao_viva(p->waiter_pid()))
        p->give_up();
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
