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

void readotar_jogos(AppState& s) {
  TabelaJogos& t = tabela_jogos(s);
  auto g = travar_jogos(t);
  if (auto texto = ler_abertos(s.root)) {
    auto lista = json::from_text<std::vector<Aberto>>(*texto);
    auto exe = executavel_jogo(s);
    if (exe) {
      // A process is one client: listed twice (under two ids), it is taken over once, under the later id,
      // as a later record replaces an earlier one of the same id.
      std::map<uint32_t, std::string> por_pid;
      for (const Aberto& a : lista ? *lista : std::vector<Aberto>{}) {
        if (!validar_id(a.id)) continue;
        auto p = platform::Process::open(a.pid);
        if (!p || p->exit_code()) continue;
        auto tempos = p->times();
        if (!tempos || tempos->criado != a.criado) continue;
        if (!processo_do_jogo(a.pid, *exe) || p->exit_code()) continue;
        if (auto antes = por_pid.find(a.pid); antes != por_pid.end()) {
          if (auto it = t.jogos.find(antes->second); it != t.jogos.end() && it->second.pid == a.pid) t.jogos.erase(it);
        }
        por_pid[a.pid] = a.id;
        // Run under a waiter: its end and its whole code come from there, as for a client of this launcher.
        p->attach_waiter();
        JogoAberto j = novo_jogo_aberto(a.conta, a.apelido, EstadoJogo::abrindo, s.clock->steady_now());
        j.processo = std::move(p);
        j.pid = a.pid;
        j.criado = a.criado;
        j.chegouSelecao = true;
        t.jogos.insert_or_assign(a.id, std::move(j));
      }
      t.mudou = true;
    }
  }
  limpar_saidas(s.root);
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
