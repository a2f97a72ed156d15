// The supervisor's cost with six game clients and about 1,000 processes on the machine: thread CPU time of
// one sampling step (the repeated walk that counts the game's processes, and each client's figures) against
// the same /proc work done plainly in the same thread (a whole walk reading every process's image link, and
// the same figures), paired A B A B over ROUNDS rounds of STEPS each, with the median, the spread and
// ours / baseline; `ps -e -o pid,rss,time` (a walk of every process reading its /proc files, a whole process
// timed by its CPU) in the same rounds for scale; the share of a core at the 2 s cadence of the sampling; one
// full step; the launcher's resident memory across 10,000 steps; and what each client's waiter (and, for a
// Windows client, its starter under Wine) costs in memory.
//
//   jogos_bench STAND_IN [PROCESSES=1000] [STEPS=200] [ROUNDS=5]
//
// STAND_IN is the Linux stand-in, or the Windows one (a name ending in ".exe"): then the clients run through
// Wine (VL_WINE or wine on PATH) in WINEPREFIX, under the starter beside the waiter in this program's folder.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

#include "app/app_handle.hpp"
#include "app/state.hpp"
#include "games/supervisor.hpp"
#include "games/painel.hpp"
#include "games/abertura.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "platform/wine.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Quiet : vl::AppHandle {
  void emit(std::string_view, std::string p) override { bytes += p.size(); }
  void exit(int) override {}
  void minimize_main() override {}
  void show_main() override {}
  size_t bytes = 0;
};

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double children_cpu_ms() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return (static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec)) * 1e3 +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

long rss_kb() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

pid_t spawn(const std::vector<std::string>& args, const fs::path& cwd = {}, bool quiet = false) {
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  if (quiet) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

struct Memoria {
  long rss = 0, pss = 0;
};

Memoria memoria_de(uint32_t pid) {
  Memoria m;
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(f, line);) {
    if (line.starts_with("Rss:")) m.rss = std::atol(line.c_str() + 4);
    if (line.starts_with("Pss:")) m.pss = std::atol(line.c_str() + 4);
  }
  return m;
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

std::string resumo(const std::vector<double>& v) {
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  char buf[128];
  std::snprintf(buf, sizeof buf, "median %.3f ms, spread %.3f..%.3f ms", mediana(v), *lo, *hi);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jogos_bench STAND_IN [PROCESSES] [STEPS] [ROUNDS]\n");
    return 64;
  }
  const size_t want = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000;
  const int steps = argc > 3 ? std::atoi(argv[3]) : 200;
  const int rounds = std::max(5, argc > 4 ? std::atoi(argv[4]) : 5);
  const bool wine = std::string_view(argv[1]).ends_with(".exe");
  const fs::path root = fs::temp_directory_path() / ("vl-jogos-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "system");
  fs::create_directories(root / "user/launcher/saidas");
  fs::copy_file(argv[1], root / "system/Game.exe", fs::copy_options::overwrite_existing);
  fs::permissions(root / "system/Game.exe", fs::perms::owner_all);
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();

  std::vector<pid_t> extra;
  while (vl::platform::list_processes().size() < want) {
    pid_t p = spawn({"sleep", "600"});
    if (p < 0) break;
    extra.push_back(p);
  }

  vl::Config cfg;
  cfg.game.exe = "system/Game.exe";
  auto s =
      std::make_shared<vl::AppState>(cfg, root, std::nullopt, *vl::HttpClient::create({}), *vl::HttpClient::create({}));
  // Six clients as the launcher starts them: under the waiter, and a Windows one through Wine's starter.
  std::vector<uint32_t> vigias;
  for (int i = 0; i < 6; ++i) {
    vl::platform::SpawnRequest req;
    req.exe = root / "system/Game.exe";
    req.working_folder = root;
    req.env.emplace_back("ZEP_JOGO", "c" + std::to_string(i));
    const fs::path saida = root / "user/launcher/saidas" / std::to_string(i);
    if (wine) {
      auto w = vl::platform::find_wine();
      if (!w) {
        std::fprintf(stderr, "%s\n", w.error().c_str());
        return 1;
      }
      req.exe = *w;
      req.args = {(here / "vl-wine-starter.exe").string(), saida.string(), (root / "system/Game.exe").string()};
      const char* o = std::getenv("WINEDLLOVERRIDES");
      req.env.emplace_back("WINEDLLOVERRIDES", vl::platform::wine_dll_overrides(o ? o : ""));
      // As the launcher starts a Windows client: under a UTF-8 character set.
      auto var = [](const char* n) {
        const char* v = std::getenv(n);
        return std::string_view(v ? v : "");
      };
      if (auto l = vl::platform::wine_utf8_locale(var("LC_ALL"), var("LC_CTYPE"), var("LANG")))
        req.env.emplace_back(l->first, l->second);
    }
    auto w = vl::platform::spawn_waited(req, here / "vl-vigia", saida);
    if (!w) {
      std::fprintf(stderr, "start failed: %d\n", w.error());
      return 1;
    }
    vigias.push_back(*w);
    auto j = vl::novo_jogo_aberto("login" + std::to_string(i), "conta " + std::to_string(i), vl::EstadoJogo::selecao);
    j.processo = vl::platform::Process::open_waited(*w, vl::arquivo_saida(root, std::to_string(i)));
    vl::tabela_jogos(*s).jogos["c" + std::to_string(i)] = std::move(j);
  }
  // Each client known as itself (a Windows one once Wine has started it).
  for (int tries = 0; tries < 1200; ++tries) {
    vl::ligar_clientes(*s);
    bool todos = true;
    for (auto& [id, j] : vl::tabela_jogos(*s).jogos) todos = todos && j.pid != 0;
    if (todos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t processes = vl::platform::list_processes().size();
  const uint64_t counted = vl::contar_processos_jogo(root / "system/Game.exe");

  Quiet app;
  const float cpus = static_cast<float>(vl::platform::processor_count());
  // The plain step: a whole walk and each client's figures, as the sampling read them before it kept what
  // it learnt between walks.
  std::vector<std::shared_ptr<vl::platform::Process>> processos;
  for (auto& [id, j] : vl::tabela_jogos(*s).jogos) processos.push_back(j.processo);
  auto plain_step = [&] {
    const auto alvo = vl::platform::program_target(root / "system/Game.exe");
    (void)vl::platform::processes_running(vl::platform::PROC_ROOT, alvo);
    for (auto& p : processos) {
      (void)p->working_set();
      (void)p->times();
    }
  };
  std::vector<double> ours, base, ps;
  size_t looked = 0;
  for (int r = 0; r < rounds; ++r) {
    double t0 = thread_cpu_ms();
    for (int i = 0; i < steps; ++i) {
      vl::tabela_jogos(*s).ultimaContagem.reset();
      vl::passo_amostra(*s, cpus, std::chrono::steady_clock::now());
      looked += vl::tabela_jogos(*s).contagem ? vl::tabela_jogos(*s).contagem->looked_at() : 0;
    }
    ours.push_back((thread_cpu_ms() - t0) / steps);
    t0 = thread_cpu_ms();
    for (int i = 0; i < steps; ++i) plain_step();
    base.push_back((thread_cpu_ms() - t0) / steps);
    double c0 = children_cpu_ms();
    for (int i = 0; i < steps; ++i) {
      pid_t p = spawn({"ps", "-e", "-o", "pid,rss,time"}, {}, true);
      waitpid(p, nullptr, 0);
    }
    ps.push_back((children_cpu_ms() - c0) / steps);
  }

  vl::Instant anterior{};
  double t0 = thread_cpu_ms();
  for (int i = 0; i < steps; ++i) {
    vl::tabela_jogos(*s).ultimaContagem.reset();
    anterior = vl::Instant{};
    vl::tick_jogos(app, *s, cpus, anterior);
  }
  const double full = (thread_cpu_ms() - t0) / steps;

  // Memory across 10,000 steps at the production cadence of the watch and the sampling (no sleeping).
  const long before = rss_kb();
  for (int i = 0; i < 10000; ++i) vl::tick_jogos(app, *s, cpus, anterior);
  const long after = rss_kb();

  Memoria vigia_m, starter_m, cliente_m;
  int starters = 0;
  for (uint32_t w : vigias) {
    auto m = memoria_de(w);
    vigia_m.rss += m.rss;
    vigia_m.pss += m.pss;
    for (uint32_t c : vl::platform::children_of(w)) {
      std::ifstream f("/proc/" + std::to_string(c) + "/cmdline");
      std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      auto cm = memoria_de(c);
      if (cmd.find("vl-wine-starter.exe") != std::string::npos) {
        starter_m.rss += cm.rss;
        starter_m.pss += cm.pss;
        ++starters;
      }
    }
  }
  for (auto& [id, j] : vl::tabela_jogos(*s).jogos) {
    auto m = memoria_de(j.pid);
    cliente_m.rss += m.rss;
    cliente_m.pss += m.pss;
  }
  const double med_ours = mediana(ours), med_base = mediana(base);

  std::printf("clients: 6 %s, counted as the game's: %llu; processes on the machine: %zu\n",
              wine ? "Windows clients through Wine" : "Linux clients", static_cast<unsigned long long>(counted),
              processes);
  std::printf("rounds: %d pairs (A B A B), %d steps each\n", rounds, steps);
  std::printf("sampling step (repeated walk + figures): %s\n", resumo(ours).c_str());
  std::printf("plain step (whole walk + figures):      %s\n", resumo(base).c_str());
  std::printf("ours / baseline (medians, lower is better): %.3f\n", med_base > 0 ? med_ours / med_base : 0.0);
  std::printf("ps -e -o pid,rss,time (for scale):      %s\n", resumo(ps).c_str());
  std::printf("processes looked at per repeated walk: %.1f of %zu\n", static_cast<double>(looked) / (rounds * steps),
              processes);
  std::printf("share of one core at one sampling every 2 s: %.4f %%\n", med_ours / 2000.0 * 100.0);
  std::printf("full step (watch + sampling + panel): %.3f ms CPU\n", full);
  std::printf("resident memory: %ld KiB before, %ld KiB after 10,000 steps\n", before, after);
  std::printf("per client: waiter %ld KiB resident (%ld KiB proportional)", vigia_m.rss / 6, vigia_m.pss / 6);
  if (starters > 0)
    std::printf(", starter under Wine %ld KiB resident (%ld KiB proportional)", starter_m.rss / starters,
                starter_m.pss / starters);
  std::printf("; the client itself %ld KiB resident (%ld KiB proportional)\n", cliente_m.rss / 6, cliente_m.pss / 6);

  for (auto& [id, j] : vl::tabela_jogos(*s).jogos)
    if (j.pid) ::kill(static_cast<pid_t>(j.pid), SIGKILL);
  for (uint32_t w : vigias) waitpid(static_cast<pid_t>(w), nullptr, 0);
  for (pid_t p : extra) ::kill(p, SIGKILL);
  for (pid_t p : extra) waitpid(p, nullptr, 0);
  fs::remove_all(root);
  return 0;
}
