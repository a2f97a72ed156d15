/*
 * Builds the machine description and the load sample for the lag report. amostrar_maquina reads
 * the machine facts, then takes two readings of processes, processor times and GPU engine times
 * around a blocking wait. carga_gpu turns the engine times into per-process GPU percentages, and
 * calcular_amostra turns the rest into figures. calcular_amostra groups processes by lower-cased
 * name and sums their CPU, GPU and memory. It then fills the list through four passo passes in a
 * fixed order (game, CPU, GPU, memory), so the earlier passes claim the first places.
 */
#include "reports/sistema.hpp"

#include <algorithm>
#include <cmath>

#include "util/text.hpp"

namespace vl {

namespace {

// Distinct adapter names kept; any further adapters are dropped.
constexpr size_t MAX_GPUS = 4;

// NaN or infinity becomes absent, so the JSON writes null; an absent value stays absent.
std::optional<double> finite(std::optional<double> v) {
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Sums every process of one executable name. cpu stays unrounded until all processes are added, so
// rounding happens once. gpu stays absent when no process had a GPU reading, so "no data" stays
// apart from 0.
struct Grupo {
  ProcessoLag p;
  double cpu = 0;
  std::optional<double> gpu;
};

// One pass over the groups: those whose key reaches the threshold, largest first; at most `n` of them are
// examined, and one already listed is skipped but still counts.
template <class Key>
void passo(std::vector<ProcessoLag>& lista, const std::vector<ProcessoLag>& grupos, Key key, size_t n, double limiar) {
  std::vector<const ProcessoLag*> c;
  for (const auto& g : grupos)
    if (key(g) >= limiar) c.push_back(&g);
  // Stable, so groups with equal keys keep the order they were made in, that is the order of the
  // first pid seen for each name.
  std::stable_sort(c.begin(), c.end(), [&](const ProcessoLag* a, const ProcessoLag* b) { return key(*a) > key(*b); });
  // i counts every candidate examined, skipped ones included. If the busiest CPU group is
  // game.exe, already listed by the first pass, only four new groups come from the CPU pass.
  for (size_t i = 0; i < c.size() && i < n; ++i) {
    bool listed =
        std::any_of(lista.begin(), lista.end(), [&](const ProcessoLag& x) { return ascii_iequals(x.n, c[i]->n); });
    if (!listed) lista.push_back(*c[i]);
  }
}

}  // namespace

// Example: 12.34 gives 123.4, then 123, then 12.3.
double uma_casa(double v) { return std::round(v * 10.0) / 10.0; }

Sistema descrever_sistema(const platform::SystemRoots& roots) {
  platform::MachineFacts f = platform::read_machine_facts(roots);
  Sistema s;
  s.cpu = f.cpu;
  // A count of 0 stays absent, so the CPU fallback denominator later uses 1.
  if (f.logical_processors > 0) s.nucleos = f.logical_processors;
  for (auto& g : f.display_adapters) {
    if (s.gpus.size() >= MAX_GPUS) break;
    // Exact string comparison, so two identical adapters are listed once and still leave room for
    // others.
    if (std::find(s.gpus.begin(), s.gpus.end(), g) == s.gpus.end()) s.gpus.push_back(g);
  }
  // Both sizes are needed or neither is set. The shift floors bytes to MiB: 8,589,934,592 gives
  // 8192.
  if (f.ram_total_bytes && f.ram_available_bytes) {
    s.ramMb = *f.ram_total_bytes >> 20;
    s.ramLivreMb = *f.ram_available_bytes >> 20;
  }
  s.windows = f.system;
  return s;
}

std::string system_json(const Sistema& s) {
  Sistema c = s;
  c.cpuUso = finite(c.cpuUso);
  c.gpuUso = finite(c.gpuUso);
  return json::to_text(c);
}

std::string processes_json(const std::vector<ProcessoLag>& p) {
  std::vector<ProcessoLag> c = p;
  for (auto& e : c) {
    // cpu is not optional, so a non-finite value is written as 0 instead of null.
    if (!std::isfinite(e.cpu)) e.cpu = 0;
    e.gpu = finite(e.gpu);
  }
  return json::to_text(c);
}

std::map<uint32_t, double> carga_gpu(const platform::EngineTimes& antes, const platform::EngineTimes& depois,
                                     uint64_t elapsed_ns) {
  std::map<uint32_t, double> out;
  // No time elapsed gives an empty map instead of a division by zero.
  if (elapsed_ns == 0) return out;
  for (const auto& [pid, engines] : depois) {
    auto before = antes.find(pid);
    // A process that only appears in the second reading has no baseline and gets no figure.
    if (before == antes.end()) continue;
    double best = 0;
    for (const auto& [engine, ns] : engines) {
      auto b = before->second.find(engine);
      // A missing engine, or a counter that went backwards, is skipped so the unsigned subtraction
      // cannot wrap.
      if (b == before->second.end() || ns < b->second) continue;
      // Example: 750,000,000 ns busy over 1,500,000,000 ns gives 50. The busiest engine counts,
      // not the sum of the engines.
      best = std::max(best, static_cast<double>(ns - b->second) / static_cast<double>(elapsed_ns) * 100.0);
    }
    // Zero loads are left out, which keeps every value in the map above 0.
    if (best > 0) out[pid] = std::min(best, 100.0);
  }
  return out;
}

Amostra calcular_amostra(Sistema sistema, const Leituras& l) {
  Amostra a;
  if (!l.gpu_por_processo.empty()) {
    double m = 0;
    // The system figure is the busiest single process, not the total.
    for (const auto& [pid, v] : l.gpu_por_processo) m = std::max(m, v);
    sistema.gpuUso = uma_casa(std::min(m, 100.0));
  }
  std::optional<double> denominador;
  // The figure needs both readings and a total that strictly grew; otherwise cpuUso keeps its
  // incoming value and the fallback denominator applies.
  if (l.tempos_antes && l.tempos_depois && l.tempos_depois->total > l.tempos_antes->total) {
    double total = static_cast<double>(l.tempos_depois->total - l.tempos_antes->total);
    // An idle counter that went down counts as 0 idle.
    double idle = l.tempos_depois->idle > l.tempos_antes->idle
                      ? static_cast<double>(l.tempos_depois->idle - l.tempos_antes->idle)
                      : 0.0;
    // Example: total 60,000,000 and idle 45,000,000 give 0.25, which is 250 thousandths, which is
    // 25.0 %.
    double milesimos = std::clamp(std::round((1.0 - idle / total) * 1000.0), 0.0, 1000.0);
    sistema.cpuUso = milesimos / 10.0;
    // Per-process shares use the same total, so they are shares of the whole machine.
    denominador = total;
  }
  // Without processor times, a fixed figure is scaled by the processor count, using 1 when the
  // count is unknown.
  const double den = denominador ? *denominador : 15'000'000.0 * static_cast<double>(sistema.nucleos.value_or(1));

  // The map iterates in key order; this vector keeps creation order so that ties in passo go to
  // the first pid seen.
  std::vector<std::string> ordem;  // groups in the order they were made
  std::map<std::string, Grupo> grupos;
  for (const auto& [pid, p] : l.depois) {
    if (ascii_iequals(p.name, "game.exe")) a.jogo_aberto = true;
    uint64_t diff = 0;
    // The same pid must carry the same name in both readings. A reused pid, a new process or a
    // falling counter contributes 0.
    if (auto b = l.antes.find(pid); b != l.antes.end() && b->second.name == p.name && p.cpu_100ns > b->second.cpu_100ns)
      diff = p.cpu_100ns - b->second.cpu_100ns;
    // Case variants share one group, shown with the first spelling seen.
    std::string key = platform::unicode_lower(p.name);
    auto [it, made] = grupos.try_emplace(key);
    if (made) {
      it->second.p.n = p.name;
      ordem.push_back(key);
    }
    Grupo& g = it->second;
    // Example: a diff of 3,000,000 over a den of 60,000,000 adds 5.0.
    g.cpu += static_cast<double>(diff) / den * 100.0;
    if (auto gpu = l.gpu_por_processo.find(pid); gpu != l.gpu_por_processo.end())
      g.gpu = std::min(g.gpu.value_or(0.0) + gpu->second, 100.0);
    // Each process is floored to MiB before summing, so many small processes can show less than
    // their real total.
    g.p.mb += p.resident >> 20;
  }
  std::vector<ProcessoLag> lista_grupos;
  for (const auto& k : ordem) {
    // Every key in ordem was emplaced, so operator[] never inserts here.
    Grupo& g = grupos[k];
    g.p.cpu = uma_casa(g.cpu);
    if (g.gpu) g.p.gpu = uma_casa(*g.gpu);
    lista_grupos.push_back(g.p);
  }
  auto& out = a.processos;
  // Key 1 for game.exe, threshold 1, at most 1: a game group always takes the first place.
  passo(
      out, lista_grupos, [](const ProcessoLag& p) { return ascii_iequals(p.n, "game.exe") ? 1.0 : 0.0; }, 1, 1.0);
  // Up to five groups at 0.5 % CPU or more.
  passo(
      out, lista_grupos, [](const ProcessoLag& p) { return p.cpu; }, 5, 0.5);
  passo(
      out, lista_grupos, [](const ProcessoLag& p) { return p.gpu.value_or(0.0); }, 5, 0.5);
  // Up to four groups of at least 1 MiB.
  passo(
      out, lista_grupos, [](const ProcessoLag& p) { return static_cast<double>(p.mb); }, 4, 1.0);
  a.sistema = std::move(sistema);
  return a;
}

Amostra amostrar_maquina(Clock& clock, const platform::SystemRoots& roots, std::chrono::milliseconds interval) {
  Sistema s = descrever_sistema(roots);
  Leituras l;
  // The engine readings bracket the process and processor readings; t1 starts after the first one.
  platform::EngineTimes gpu1 = platform::read_engine_times(roots);
  const Clock::SteadyTime t1 = clock.steady_now();
  l.antes = platform::read_processes(roots);
  l.tempos_antes = platform::read_processor_times(roots);
  clock.block(interval);
  l.depois = platform::read_processes(roots);
  l.tempos_depois = platform::read_processor_times(roots);
  platform::EngineTimes gpu2 = platform::read_engine_times(roots);
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.steady_now() - t1).count();
  // A non-positive elapsed time becomes 0, which gives an empty GPU map.
  l.gpu_por_processo = carga_gpu(gpu1, gpu2, elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0);
  return calcular_amostra(std::move(s), l);
}

}  // namespace vl
