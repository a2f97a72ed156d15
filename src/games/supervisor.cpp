#include "games/supervisor.hpp"

#include <map>
#include <thread>

#include "app/data_dir.hpp"
#include "games/abertura.hpp"
#include "shared/contas.hpp"
#include "games/painel.hpp"
#include "games/vigia.hpp"
#include "platform/process.hpp"

namespace vl {

namespace {

// abertos.json lists at most the running clients: a few hundred bytes each. A file far beyond that is no
// list the launcher wrote, and reading and parsing it would hold the games table at start.
constexpr uint64_t MAX_ABERTOS = 256 * 1024;

std::optional<std::string> ler_abertos(const std::filesystem::path& base) {
  auto d = DataDir::open(base);
  if (!d) return std::nullopt;
  auto meta = d->game().lstat(d->rel("abertos.json"));
  if (!meta || meta->kind != platform::EntryMeta::Kind::File || meta->size > MAX_ABERTOS) return std::nullopt;
  auto texto = d->read("abertos.json", MAX_ABERTOS);
  if (!texto || texto->size() > MAX_ABERTOS) return std::nullopt;
  return std::move(*texto);
}

// Nothing for the steps to do but the sampling: no client, request, batch or change to push. Under the lock.
bool ocioso(const TabelaJogos& t) { return t.jogos.empty() && t.fila.empty() && !t.lote && !t.mudou; }

}  // namespace

void esperar_trabalho(TabelaJogos& t, Clock& clock) {
  const auto& tempos = tempos_jogos();
  auto g = travar_jogos(t);
  while (ocioso(t)) {
    if (!t.ultimaContagem) return;
    const auto resta = *t.ultimaContagem + tempos.amostra - tempos.tick - clock.steady_now();
    if (resta <= std::chrono::nanoseconds::zero()) return;
    clock.block_or_wake(resta, t.acordar, g, [&] { return !ocioso(t); });
  }
}

namespace {

// Takes a client over under the record's id. A process is one client: listed twice (under two ids), it is
// taken over once, under the later id, as a later record replaces an earlier one of the same id. A client
// not yet told apart from its waiter has pid 0.
void adotar(AppState& s, TabelaJogos& t, const Aberto& a, std::shared_ptr<platform::Process> p, uint32_t pid,
            uint64_t criado, std::map<uint32_t, std::string>& por_pid) {
  if (pid != 0) {
    if (auto antes = por_pid.find(pid); antes != por_pid.end()) {
      if (auto it = t.jogos.find(antes->second); it != t.jogos.end() && it->second.pid == pid) t.jogos.erase(it);
    }
    por_pid[pid] = a.id;
  }
  JogoAberto j = novo_jogo_aberto(a.conta, a.apelido, EstadoJogo::abrindo, s.clock->steady_now());
  j.processo = std::move(p);
  j.pid = pid;
  j.criado = criado;
  j.chegouSelecao = true;
  t.jogos.insert_or_assign(a.id, std::move(j));
}

// A record of a client the earlier launcher had not told apart from its waiter yet. It counts only as the
// record of a process: the waiter itself while it runs (the same process, running the launcher's own waiter);
// once the waiter is gone, its client, looked for as the watch looks for it for a fixed time from the waiter's
// start. A record older than that with no client found is let go, as any record whose process is gone.
bool readotar_vigia(AppState& s, TabelaJogos& t, const Aberto& a, const std::filesystem::path& exe,
                    const std::optional<platform::FileId>& vigia, std::map<uint32_t, std::string>& por_pid) {
  auto p = platform::Process::adopt_waiter(a.pid, a.criado, vigia, a.saida ? arquivo_saida(s.root, *a.saida) : nullptr);
  if (!p) return false;
  uint32_t pid = 0;
  if (auto c = achar_cliente(*p, exe); c && ligar_cliente(*p, *c)) pid = *c;
  if (pid == 0 && !p->waited() && prazo_vencido(a.criado)) return false;
  const uint64_t criado = pid != 0 ? p->times().value_or(platform::ProcessTimes{}).criado : 0;
  adotar(s, t, a, std::move(p), pid, criado, por_pid);
  return true;
}

}  // namespace

void readotar_jogos(AppState& s) {
  TabelaJogos& t = tabela_jogos(s);
  auto g = travar_jogos(t);
  // The code files of the clients taken over: their waiter or their starter may still write them.
  std::vector<std::string> saidas;
  if (auto texto = ler_abertos(s.root)) {
    auto lista = json::from_text<std::vector<Aberto>>(*texto);
    auto exe = executavel_jogo(s);
    if (exe) {
      const auto vigia = programa_vigia();
      std::map<uint32_t, std::string> por_pid;
      for (const Aberto& a : lista ? *lista : std::vector<Aberto>{}) {
        if (!validar_id(a.id)) continue;
        if (a.vigia.value_or(false)) {
          if (readotar_vigia(s, t, a, *exe, vigia, por_pid) && a.saida) saidas.push_back(*a.saida);
          continue;
        }
        auto p = platform::Process::open(a.pid);
        if (!p || p->exit_code()) continue;
        auto tempos = p->times();
        if (!tempos || tempos->criado != a.criado) continue;
        if (!processo_do_jogo(a.pid, *exe) || p->exit_code()) continue;
        // Run under a waiter: its end and its whole code come from there, as for a client of this launcher.
        // With its waiter gone, the starter of a Windows client still writes its whole code, read at its end.
        if (a.saida)
          if (auto f = arquivo_saida(s.root, *a.saida)) {
            p->keep_code_in(std::move(f));
            saidas.push_back(*a.saida);
            if (!vigia || !p->attach_waiter(*vigia))
              if (auto sessao = platform::session_of(a.pid)) ligar_iniciador(*p, *sessao);
          }
        adotar(s, t, a, std::move(p), a.pid, a.criado, por_pid);
      }
      t.mudou = true;
    }
  }
  limpar_saidas(s.root, saidas);
  t.memoriaPc = platform::total_memory();
}

void tick_jogos(AppHandle& app, AppState& s, float processadores, Instant& anterior_vigia) {
  const Instant agora = s.clock->steady_now();
  passo_abertura(app, s, agora);
  passo_vigia(app, s, agora, anterior_vigia);
  passo_timers(app, tabela_jogos(s), s.root, agora);
  passo_amostra(s, processadores, agora);
  passo_painel(app, tabela_jogos(s), s.root, agora);
}

void monitorar_jogos(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state) {
  readotar_jogos(*state);
  const float processadores = static_cast<float>(platform::processor_count());
  Clock& clock = *state->clock;
  Instant anterior = clock.steady_now() - std::chrono::seconds(1);
  for (;;) {
    esperar_trabalho(tabela_jogos(*state), clock);
    clock.block(tempos_jogos().tick);
    tick_jogos(*app, *state, processadores, anterior);
  }
}

}  // namespace vl
