// The supervisor's cost with six game clients (the stand-in) and about 1,000 processes on the machine: CPU
// time of one full step (watch and sampling forced every step) and of one sampling step, against
// `ps -e -o pid,rss,time` run the same number of times in the same run; and the resident memory of the
// process across 10,000 steps.
//
//   jogos_bench STAND_IN [PROCESSES=1000] [STEPS=200]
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
#include <vector>

#include "app/state.hpp"
#include "app/app_handle.hpp"
#include "app/state.hpp"
#include "games/monitor.hpp"
#include "games/painel.hpp"
#include "platform/process.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jogos_bench STAND_IN [PROCESSES] [STEPS]\n");
    return 64;
  }
  const size_t want = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000;
  const int steps = argc > 3 ? std::atoi(argv[3]) : 200;
  const fs::path root = fs::temp_directory_path() / ("vl-jogos-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "system");
  fs::copy_file(argv[1], root / "system/Game.exe", fs::copy_options::overwrite_existing);
  fs::permissions(root / "system/Game.exe", fs::perms::owner_all);

  std::vector<pid_t> extra;
  while (vl::platform::list_processes().size() < want) {
    pid_t p = spawn({"sleep", "600"});
    if (p < 0) break;
    extra.push_back(p);
  }

  vl::Config cfg;
  cfg.game.exe = "system/Game.exe";
  auto s = std::make_shared<vl::AppState>(cfg, root, std::nullopt, *vl::HttpClient::create({}), *vl::HttpClient::create({}));
  std::vector<pid_t> clients;
  for (int i = 0; i < 6; ++i) {
    pid_t p = spawn({(root / "system/Game.exe").string()}, root);
    clients.push_back(p);
    auto j = vl::novo_jogo_aberto("login" + std::to_string(i), "conta " + std::to_string(i), "selecao");
    j.processo = vl::platform::Process::open(static_cast<uint32_t>(p));
    j.pid = static_cast<uint32_t>(p);
    s->games.jogos["c" + std::to_string(i)] = std::move(j);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t processes = vl::platform::list_processes().size();

  Quiet app;
  const float cpus = static_cast<float>(vl::platform::processor_count());
  vl::Instant anterior{};
  // Full steps: the watch and the sampling run in every one of them.
  double t0 = thread_cpu_ms();
  for (int i = 0; i < steps; ++i) {
    s->games.ultimaContagem.reset();
    anterior = vl::Instant{};
    vl::tick_jogos(app, *s, cpus, anterior);
  }
  const double full = (thread_cpu_ms() - t0) / steps;
  t0 = thread_cpu_ms();
  for (int i = 0; i < steps; ++i) {
    s->games.ultimaContagem.reset();
    vl::passo_amostra(*s, cpus, std::chrono::steady_clock::now());
  }
  const double sample = (thread_cpu_ms() - t0) / steps;

  double c0 = children_cpu_ms();
  for (int i = 0; i < steps; ++i) {
    pid_t p = spawn({"ps", "-e", "-o", "pid,rss,time"}, {}, true);
    waitpid(p, nullptr, 0);
  }
  const double ps = (children_cpu_ms() - c0) / steps;

  // Memory across 10,000 steps at the production cadence of the watch and the sampling (no sleeping).
  const long before = rss_kb();
  for (int i = 0; i < 10000; ++i) vl::tick_jogos(app, *s, cpus, anterior);
  const long after = rss_kb();

  std::printf("processes on the machine: %zu, clients: 6, steps: %d\n", processes, steps);
  std::printf("full step (watch + sampling + panel): %.3f ms CPU\n", full);
  std::printf("sampling step (process count + figures): %.3f ms CPU\n", sample);
  std::printf("ps -e -o pid,rss,time:               %.3f ms CPU\n", ps);
  std::printf("resident memory: %ld KiB before, %ld KiB after 10,000 steps\n", before, after);

  for (pid_t p : clients) ::kill(p, SIGKILL);
  for (pid_t p : extra) ::kill(p, SIGKILL);
  for (pid_t p : clients) waitpid(p, nullptr, 0);
  for (pid_t p : extra) waitpid(p, nullptr, 0);
  fs::remove_all(root);
  return 0;
}
