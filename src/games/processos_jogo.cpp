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

std::optional<uint32_t> achar_cliente(const platform::Process& p, const fs::path& exe) {
  if (!p.waited()) return std::nullopt;
  const auto alvo = platform::program_target(exe);
  for (uint32_t c : platform::children_of(p.waiter_pid()))
    if (platform::process_runs("/proc", c, alvo)) return c;
  return std::nullopt;
}

void ligar_clientes(AppState& s) {
  TabelaJogos& t = tabela_jogos(s);
  std::vector<std::shared_ptr<platform::Process>> soltos;
  {
    auto g = travar_jogos(t);
    for (const auto& [id, j] : t.jogos)
      if (j.processo && j.processo->waited() && j.processo->pid() == 0) soltos.push_back(j.processo);
  }
  if (soltos.empty()) return;
  auto exe = executavel_jogo(s);
  if (!exe) return;
  for (auto& p : soltos) {
    auto c = achar_cliente(*p, *exe);
    if (!c || !p->bind_client(*c)) continue;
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
