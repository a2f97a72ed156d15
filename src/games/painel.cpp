/*
 * Builds the panel the page shows from the games table and pushes it. passo_amostra refreshes the
 * process count, memory and processor figures at most every `amostra`, and between samplings
 * measures only clients just told apart. passo_painel, when `mudou` is set, clears it, builds the
 * panel with montar_painel (entries ordered by the saved accounts) and emits it as "jogos" once
 * the lock is released. The two JSON records name the fields of the event.
 */
#include "games/painel.hpp"

#include <algorithm>
#include <cmath>

#include "games/abertura.hpp"
#include "shared/contas.hpp"
#include "platform/process.hpp"
#include "util/json.hpp"

template <>
struct vl::json::Record<vl::JogoPainel> {
  using J = vl::JogoPainel;
  static constexpr std::string_view name = "JogoPainel";
  static constexpr auto fields = std::make_tuple(
      req("contaId", &J::contaId), req("conta", &J::conta), req("apelido", &J::apelido), req("estado", &J::estado),
      req("personagem", &J::personagem), req("nivel", &J::nivel), req("mapa", &J::mapa), req("codigo", &J::codigo),
      req("texto", &J::texto), req("reabrirEm", &J::reabrirEm), req("tentativa", &J::tentativa),
      req("memoria", &J::memoria), req("cpu", &J::cpu));
};
template <>
struct vl::json::Record<vl::Painel> {
  using P = vl::Painel;
  static constexpr std::string_view name = "Painel";
  static constexpr auto fields = std::make_tuple(req("jogos", &P::jogos), req("abertos", &P::abertos),
                                                 req("limite", &P::limite), req("memoriaJogos", &P::memoriaJogos),
                                                 req("memoriaPc", &P::memoriaPc), req("cpuJogos", &P::cpuJogos));
};

namespace vl {

namespace {

// Seconds of a duration the way the panel counts them: a 32-bit float of (nanoseconds ÷ 10^9 + seconds).
float segundos_f32(std::chrono::nanoseconds d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto ns = d - s;
  // Whole seconds and the remainder are converted apart: 2.5 s gives 0.5 + 2.0.
  return static_cast<float>(ns.count()) / 1e9f + static_cast<float>(s.count());
}

}  // namespace

bool comparar_por_ordem(const std::vector<std::string>& ordem, std::string_view a, std::string_view b) {
  auto pos = [&](std::string_view k) {
    auto it = std::find(ordem.begin(), ordem.end(), k);
    // A key missing from `ordem` gets position ordem.size(), so all such keys tie; with ordem
    // {"b","a"}, keys c, a, z, b sort as b, a, c, z.
    return static_cast<size_t>(it - ordem.begin());
  };
  const size_t pa = pos(a), pb = pos(b);
  if (pa != pb) return pa < pb;
  return a < b;
}

Painel montar_painel(const TabelaJogos& t, const std::filesystem::path& base, Instant agora) {
  std::vector<std::string> ordem;
  for (auto& c : ler_contas_travado(base)) ordem.push_back(std::move(c.id));
  std::vector<const std::string*> chaves;
  for (const auto& [k, j] : t.jogos) chaves.push_back(&k);
  std::stable_sort(chaves.begin(), chaves.end(),
                   [&](const std::string* a, const std::string* b) { return comparar_por_ordem(ordem, *a, *b); });

  const auto janela = tempos_jogos().janela_quedas;
  Painel p;
  p.memoriaPc = t.memoriaPc;
  uint64_t com_processo = 0;
  for (const std::string* k : chaves) {
    // at() finds every key, since the keys were taken from this same map under the same lock.
    const JogoAberto& j = t.jogos.at(*k);
    JogoPainel e{*k, j.conta, j.apelido, j.estado, j.personagem, j.nivel, j.mapa, j.codigo, j.texto};
    if (j.reabrirEm) {
      // Example: 2.3 s left gives ceil(2.3) = 3; a time already reached gives 0.
      e.reabrirEm = *j.reabrirEm <= agora ? 0 : static_cast<uint64_t>(std::ceil(segundos_f32(*j.reabrirEm - agora)));
    }
    e.tentativa = static_cast<uint64_t>(
        std::count_if(j.quedas.begin(), j.quedas.end(), [&](Instant q) { return q > agora || agora - q < janela; }));
    e.memoria = j.memoria;
    e.cpu = j.cpu;
    if (j.processo) ++com_processo;
    p.memoriaJogos += j.memoria;
    p.cpuJogos += j.cpu;
    p.jogos.push_back(std::move(e));
  }
  // The larger figure is kept, so clients holding a process still count when the last walk saw
  // fewer.
  p.abertos = std::max(t.processos, com_processo);
  return p;
}

std::string serializar_painel(const Painel& p) { return json::to_text(p); }

namespace {

void amostrar(JogoAberto& j, float processadores, Instant agora) {
  j.memoria = j.processo->working_set();
  auto tempos = j.processo->times();
  if (!tempos) return;
  if (j.amostraCpu) {
    auto d = agora - j.amostraCpu->second;
    // A clock that went back gives dt 0, which skips the rate but still stores the new baseline.
    if (d.count() < 0) d = {};
    // Seconds times 10^7: 2 s gives dt 2e7, and a CPU delta of 1e7 on 4 processors gives 1e7 / 2e7
    // / 4 × 100 = 12.5, clamped to 0 to 100.
    const float dt = segundos_f32(d) * 1e7f;
    if (dt > 0) {
      // A CPU time lower than the baseline counts as 0 instead of wrapping the unsigned
      // subtraction.
      const uint64_t delta = tempos->cpu > j.amostraCpu->first ? tempos->cpu - j.amostraCpu->first : 0;
      j.cpu = std::clamp(static_cast<float>(delta) / dt / processadores * 100.0f, 0.0f, 100.0f);
    }
  }
  // The first sample only stores this baseline; `cpu` stays unchanged until the next one.
  j.amostraCpu = std::pair{tempos->cpu, agora};
}

}  // namespace

void passo_amostra(AppState& s, float processadores, Instant agora) {
  TabelaJogos& t = tabela_jogos(s);
  std::shared_ptr<platform::ProgramWatch> contagem;
  {
    auto g = travar_jogos(t);
    if (t.ultimaContagem && agora - *t.ultimaContagem < tempos_jogos().amostra) {
      // A client known as itself since the last sampling (under Wine that takes seconds) shows its memory now
      // rather than a sampling later.
      for (auto& [id, j] : t.jogos) {
        // pid 0 marks a client not yet known; a stored baseline marks one already sampled.
        if (!j.processo || j.processo->pid() == 0 || j.amostraCpu) continue;
        const uint64_t antes = j.memoria;
        amostrar(j, processadores, agora);
        if (j.memoria != antes || j.amostraCpu) t.mudou = true;
      }
      return;
    }
    // The watch is copied out so that the walk of processes below runs without the table's lock.
    contagem = t.contagem;
  }
  auto exe = executavel_jogo(s);
  uint64_t n = 0;
  if (exe) {
    // The walk every sampling repeats remembers what it learnt of each process; a new program path starts afresh.
    auto alvo = platform::program_target(*exe);
    // The watch is reused while the target stays the same, keeping what earlier walks learnt.
    if (!contagem || contagem->target() != alvo)
      contagem = std::make_shared<platform::ProgramWatch>(platform::PROC_ROOT, std::move(alvo));
    // Without an executable the count is 0.
    n = contagem->running().size();
  }

  auto g = travar_jogos(t);
  t.contagem = std::move(contagem);
  t.ultimaContagem = agora;
  t.processos = n;
  for (auto& [id, j] : t.jogos)
    if (j.processo) amostrar(j, processadores, agora);
  // An empty table has nothing to show: the count alone pushes no panel (jogos_painel still answers it).
  if (!t.jogos.empty()) t.mudou = true;
}

void passo_painel(AppHandle& app, TabelaJogos& t, const std::filesystem::path& base, Instant agora) {
  std::string texto;
  {
    auto g = travar_jogos(t);
    if (!t.mudou) return;
    t.mudou = false;
    // The text is built under the lock and emitted after it is released.
    texto = serializar_painel(montar_painel(t, base, agora));
  }
  app.emit("jogos", std::move(texto));
}

}  // namespace vl
