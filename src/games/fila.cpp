/*
 * Adds launch requests to the game table: a JogoAberto entry in state fila plus a PedidoAbertura
 * at the back of t.fila, both changed under the table's lock. After the lock is released, acordar
 * is notified so whatever waits on the table sees the change. The saved accounts are read before
 * the lock is taken.
 */
#include "games/fila.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "shared/contas.hpp"
#include "shared/prefs.hpp"
#include "shared/settings.hpp"

namespace vl {

Result<void> ensure_launch_ready(AppState& s) {
  if (s.update_ctl.busy.load()) return std::unexpected(CommandError::make("busy", "espere a atualização terminar"));
  // Both fixes run on every call that isn't refused as busy; their outcome never fails the guard.
  migrate_fps(s.root);
  write_tema_default(s.root);
  return {};
}

Result<uint32_t> enfileirar_contas(TabelaJogos& t, const std::filesystem::path& base,
                                   const std::vector<std::string>& ids, std::string_view lang, Instant agora) {
  const std::vector<Conta> contas = ler_contas_travado(base);
  std::vector<std::string> sem_senha;
  uint32_t count = 0;
  {
    auto guard = travar_jogos(t);
    for (const auto& id : ids) {
      auto c = std::find_if(contas.begin(), contas.end(), [&](const Conta& k) { return k.id == id; });
      if (c == contas.end()) continue;
      auto old = t.jogos.find(id);
      // Entries in any other state (aguardando, caiu, reabrindo, desistiu) are replaced by a fresh
      // queued one.
      if (old != t.jogos.end() &&
          (old->second.processo || old->second.estado == EstadoJogo::abrindo || old->second.estado == EstadoJogo::fila))
        continue;
      if (c->hash.empty() || c->senhaErrada) {
        sem_senha.push_back(c->apelido);
        continue;
      }
      JogoAberto j = novo_jogo_aberto(c->conta, c->apelido, EstadoJogo::fila, agora);
      if (old != t.jogos.end()) {
        // The new entry inherits the old one's drop history.
        j.quedas = std::move(old->second.quedas);
        t.jogos.erase(old);
      }
      t.jogos.emplace(id, std::move(j));
      t.fila.push_back(PedidoAbertura{id, std::string(lang), std::nullopt});
      ++count;
    }
    // The batch lists every id now in the queue, not only this call's. Its deadline is agora +
    // lote_base + lote_por_conta × count; with count 3 that is lote_base plus three times
    // lote_por_conta.
    if (count >= 2) {
      std::vector<std::string> lote;
      for (const auto& p : t.fila) lote.push_back(p.contaId);
      const auto& tempos = tempos_jogos();
      t.lote.emplace(std::move(lote), agora + tempos.lote_base + tempos.lote_por_conta * static_cast<int64_t>(count));
    }
    t.mudou = true;
  }
  t.acordar.notify_all();
  // The error replaces the count, even though the other accounts stay queued.
  if (!sem_senha.empty())
    return std::unexpected(CommandError::make("sem-senha", fmt::format("{}", fmt::join(sem_senha, ", "))));
  return count;
}

void enfileirar_avulsa(TabelaJogos& t, std::string_view login, std::string_view credencial, std::string_view lang,
                       Instant agora) {
  {
    auto guard = travar_jogos(t);
    const std::string id(AVULSA);
    // A stand-alone entry with a running client blocks the request; one without a process is
    // replaced, and its drop history is dropped with it.
    if (auto old = t.jogos.find(id); old != t.jogos.end()) {
      if (old->second.processo) return;
      t.jogos.erase(old);
    }
    t.jogos.emplace(id, novo_jogo_aberto(std::string(login), std::string(login), EstadoJogo::fila, agora));
    // The credentials ride in the request, where verificar uses them instead of a saved account.
    t.fila.push_back(PedidoAbertura{id, std::string(lang), std::pair{std::string(login), std::string(credencial)}});
    t.mudou = true;
  }
  t.acordar.notify_all();
}

void apply_after_launch(AppHandle& app, const std::filesystem::path& base) {
  if (load_prefs(base).afterLaunch == "keep") return;
  app.minimize_main();
}

}  // namespace vl
