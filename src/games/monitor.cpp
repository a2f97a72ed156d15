/*
 * Runs the games monitor thread: it first takes back the clients listed in abertos.json, then
 * loops forever, sleeping one tick and running the opening, watch, timer, sampling and panel steps
 * in that order, all on the shared table.
 */
#include "games/monitor.hpp"

#include <thread>

#include "app/data_dir.hpp"
#include "games/abertura.hpp"
#include "games/contas.hpp"
#include "games/painel.hpp"
#include "games/vigia.hpp"
#include "platform/process.hpp"

namespace vl {

void readotar_jogos(AppState& s) {
  auto g = travar_jogos(s.games_lock);
  auto& t = s.games;
  // Without the file the table is left as it is; only memoriaPc is refreshed.
  if (auto texto = read_data_file(s.root, "abertos.json")) {
    auto lista = json::from_text<std::vector<Aberto>>(*texto);
    auto exe = executavel_jogo(s);
    if (exe) {
      // A list that fails to parse counts as empty, yet `mudou` is still set when the executable
      // is known.
      for (const Aberto& a : lista ? *lista : std::vector<Aberto>{}) {
        if (!validar_id(a.id)) continue;
        auto p = platform::Process::open(a.pid);
        if (!p || p->exit_code()) continue;
        auto tempos = p->times();
        // The creation time must match the record, so a pid reused by another program is not taken
        // over.
        if (!tempos || tempos->criado != a.criado) continue;
        auto imagem = p->image();
        // The image must also be the game's executable; any failed check skips the record.
        if (!imagem || !mesmo_caminho(*imagem, *exe)) continue;
        JogoAberto j = novo_jogo_aberto(a.conta, a.apelido, "abrindo");
        j.processo = std::move(p);
        j.pid = a.pid;
        j.criado = a.criado;
        j.chegouSelecao = true;
        t.jogos.insert_or_assign(a.id, std::move(j));
      }
      t.mudou = true;
    }
  }
  t.memoriaPc = platform::total_memory();
}

void tick_jogos(AppHandle& app, AppState& s, float processadores, Instant& anterior_vigia) {
  const Instant agora = std::chrono::steady_clock::now();
  passo_abertura(app, s, agora);
  passo_vigia(app, s, agora, anterior_vigia);
  passo_timers(app, s, agora);
  passo_amostra(s, processadores, agora);
  passo_painel(app, s);
}

void monitorar_jogos(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state) {
  readotar_jogos(*state);
  const float processadores = static_cast<float>(platform::processor_count());
  // `anterior` starts one second before the loop's first tick.
  Instant anterior = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  for (;;) {
    std::this_thread::sleep_for(tempos_jogos().tick);
    tick_jogos(*app, *state, processadores, anterior);
  }
}

}  // namespace vl
