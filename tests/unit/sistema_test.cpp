// Machine description and sampling on fixture /proc and /sys trees, the load arithmetic, and one look at
// this machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "reports/sistema.hpp"
#include "support/temp_dir.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::write_file;

struct Fixture {
  test::TempDir dir;
  platform::SystemRoots roots;
  Fixture() {
    roots.proc = dir / "proc";
    roots.sys = dir / "sys";
    roots.os_release = dir / "os-release";
    roots.pci_ids = dir / "pci.ids";
  }
  void link(const fs::path& at, const fs::path& to) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(to, at);
  }
  void adapter(const std::string& entry, const std::string& device_dir, const char* vendor, const char* device) {
    fs::path dev = roots.sys / "devices" / device_dir;
    write_file(dev / "vendor", vendor);
    write_file(dev / "device", device);
    link(roots.sys / "class" / "drm" / entry / "device", dev);
  }
};

TEST(Sistema, DescribesTheFixtureMachine) {
  Fixture f;
  write_file(f.roots.proc / "cpuinfo",
             "processor\t: 0\nmodel name\t: Fixture CPU 9000 @ 3.0GHz\n\nprocessor\t: 1\nmodel name\t: Other\n\n");
  write_file(f.roots.proc / "meminfo", "MemTotal:       16318464 kB\nMemFree: 1 kB\nMemAvailable:    8159232 kB\n");
  write_file(f.roots.proc / "sys/kernel/osrelease", "6.1.0-18-amd64\n");
  write_file(f.roots.os_release, "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  write_file(f.roots.pci_ids,
             "# comment\n10de  NVIDIA Corporation\n\t2504  GA106 [GeForce RTX 3060]\n\t\t1043 0001  Sub\n"
             "8086  Intel Corporation\n\t4680  AlderLake-S GT1\n");
  // card0 and its render node are one device; the connector has no PCI ids; an unknown vendor keeps its ids.
  f.adapter("card0", "pci0/0000:01:00.0", "0x10de\n", "0x2504\n");
  f.link(f.roots.sys / "class/drm/renderD128/device", f.roots.sys / "devices/pci0/0000:01:00.0");
  f.link(f.roots.sys / "class/drm/card0-DP-1/device", f.roots.sys / "class/drm/card0");
  f.adapter("card1", "pci0/0000:00:02.0", "0x8086\n", "0x1234\n");
  f.adapter("card2", "pci0/0000:02:00.0", "0x1af4\n", "0x1050\n");
  f.adapter("card3", "pci0/0000:03:00.0", "0x10de\n", "0x2504\n");  // same name as card0: listed once
  f.adapter("card4", "pci0/0000:04:00.0", "0x8086\n", "0x4680\n");
  f.adapter("card5", "pci0/0000:05:00.0", "0x1002\n", "0x73bf\n");  // fifth distinct name: over the limit

  Sistema s = descrever_sistema(f.roots);
  EXPECT_EQ(s.cpu, "Fixture CPU 9000 @ 3.0GHz");
  EXPECT_EQ(s.nucleos, 2u);
  EXPECT_EQ(s.gpus,
            (std::vector<std::string>{"NVIDIA Corporation GA106 [GeForce RTX 3060]", "Intel Corporation (8086:1234)",
                                      "1af4:1050", "Intel Corporation AlderLake-S GT1"}));
  EXPECT_EQ(s.ramMb, 15936u);
  EXPECT_EQ(s.ramLivreMb, 7968u);
  EXPECT_EQ(s.windows, "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)");
  EXPECT_EQ(system_json(s),
            "{\"cpu\":\"Fixture CPU 9000 @ 3.0GHz\",\"nucleos\":2,\"gpus\":[\"NVIDIA Corporation GA106 [GeForce RTX "
            "3060]\",\"Intel Corporation (8086:1234)\",\"1af4:1050\",\"Intel Corporation AlderLake-S GT1\"],"
            "\"ramMb\":15936,\"ramLivreMb\":7968,\"windows\":\"Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)\","
            "\"cpuUso\":null,\"gpuUso\":null}");
}

// A system file far larger than any real one is left unread rather than held whole in memory.
TEST(Sistema, AnOversizedSystemFileIsNotRead) {
  Fixture f;
  write_file(f.roots.proc / "sys/kernel/osrelease", "6.1.0-18-amd64\n");
  ASSERT_TRUE(test::write_sparse_file(f.roots.os_release, 64u << 20, "\nPRETTY_NAME=\"Huge\"\n"));
  const Sistema s = descrever_sistema(f.roots);
  EXPECT_EQ(s.windows.find("Huge"), std::string::npos) << s.windows;
}

TEST(Sistema, AnEmptyTreeGivesNullsAndEmptyLists) {
  Fixture f;
  Sistema s = descrever_sistema(f.roots);
  EXPECT_EQ(system_json(s),
            "{\"cpu\":null,\"nucleos\":null,\"gpus\":[],\"ramMb\":null,\"ramLivreMb\":null,\"windows\":\"Linux\","
            "\"cpuUso\":null,\"gpuUso\":null}");
  EXPECT_FALSE(platform::read_processor_times(f.roots));
  EXPECT_TRUE(platform::read_processes(f.roots).empty());
}

TEST(Sistema, ReadsProcessesTimesAndEngineUseFromTheTree) {
  Fixture f;
  const long tck = sysconf(_SC_CLK_TCK), page = sysconf(_SC_PAGESIZE);
  write_file(f.roots.proc / "stat", "cpu  100 0 50 800 50 0 0 0 0 0\ncpu0 1 2 3 4\n");
  // Name with a space and a parenthesis: the executable's own name wins over the short name.
  write_file(f.roots.proc / "100/stat", "100 (Game (x).exe) S 1 1 1 0 -1 0 0 0 0 0 150 50 0 0 20 0 1 0 1 0 2560 0");
  f.link(f.roots.proc / "100/exe", "/opt/jogo/system/Game.exe");
  write_file(f.roots.proc / "200/stat", "200 (kworker/0:1) I 2 0 0 0 -1 0 0 0 0 0 7 0 0 0 20 0 1 0 1 0 0 0");
  // A Windows client hosted by Wine runs Wine's loader: its name is the Windows program's short name.
  write_file(f.roots.proc / "300/stat", "300 (Game.exe) S 1 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 1 0 10 0");
  f.link(f.roots.proc / "300/exe", "/usr/lib/wine/wine64-preloader");
  write_file(f.roots.proc / "self/stat", "ignored");
  // Two descriptors of one client count once, each engine at the larger of their figures whatever order the
  // folder lists them in; a second client adds; another device's file is not read.
  f.link(f.roots.proc / "100/fd/3", "/dev/dri/renderD128");
  f.link(f.roots.proc / "100/fd/4", "/dev/dri/renderD128");
  f.link(f.roots.proc / "100/fd/5", "/dev/dri/card0");
  f.link(f.roots.proc / "100/fd/6", "/tmp/not-a-gpu");
  write_file(f.roots.proc / "100/fdinfo/3",
             "pos:\t0\ndrm-client-id:\t7\ndrm-engine-render:\t900 ns\ndrm-engine-copy:\t5 ns\n");
  write_file(f.roots.proc / "100/fdinfo/4", "drm-client-id:\t7\ndrm-engine-render:\t1000 ns\n");
  write_file(f.roots.proc / "100/fdinfo/5",
             "drm-client-id:\t8\ndrm-engine-render:\t500 ns\ndrm-engine-capacity-render:\t2\n");
  write_file(f.roots.proc / "100/fdinfo/6", "drm-client-id:\t9\ndrm-engine-render:\t999999 ns\n");

  auto t = platform::read_processor_times(f.roots);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->idle, 850u * (10'000'000 / tck));
  EXPECT_EQ(t->total, 1000u * (10'000'000 / tck));
  auto p = platform::read_processes(f.roots);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[100].name, "Game.exe");
  EXPECT_EQ(p[300].name, "Game.exe");
  EXPECT_EQ(p[100].cpu_100ns, 200u * (10'000'000 / tck));
  EXPECT_EQ(p[100].resident, 2560u * page);
  EXPECT_EQ(p[200].name, "kworker/0:1");
  auto e = platform::read_engine_times(f.roots);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[100], (std::map<std::string, uint64_t>{{"copy", 5}, {"render", 1500}}));
}

platform::ProcessFacts proc(std::string name, uint64_t cpu, uint64_t rss = 0) { return {std::move(name), cpu, rss}; }

TEST(Sistema, GroupsAndPassesOfTheProcessList) {
  Leituras l;
  l.tempos_antes = platform::ProcessorTimes{0, 0};
  l.tempos_depois = platform::ProcessorTimes{500, 1000};  // 50 % busy; 1000 units is the whole machine
  // Two names that differ in case form one group whose memory adds up per process in whole MiB.
  l.antes[1] = proc("Chrome", 0);
  l.depois[1] = proc("Chrome", 0, (3u << 20) + 5);
  l.depois[2] = proc("chrome", 0, 2u << 20);
  // The game in capitals: first entry; it also tops the CPU pass, which then adds only 4 of the others.
  l.antes[3] = proc("GAME.EXE", 0);
  l.depois[3] = proc("GAME.EXE", 300);
  for (uint32_t i = 0; i < 7; ++i) {
    l.antes[10 + i] = proc("p" + std::to_string(i), 0);
    l.depois[10 + i] = proc("p" + std::to_string(i), 100 - i);  // 10.0 %, 9.9 %, …
  }
  // A process whose id was taken by another executable meanwhile counts no CPU time.
  l.antes[30] = proc("old", 0);
  l.depois[30] = proc("new", 999);
  l.gpu_por_processo = {{3, 60.0}, {1, 70.0}, {2, 40.0}};

  Sistema base;
  base.nucleos = 8;
  Amostra a = calcular_amostra(base, l);
  EXPECT_TRUE(a.jogo_aberto);
  EXPECT_EQ(a.sistema.cpuUso, 50.0);
  EXPECT_EQ(a.sistema.gpuUso, 70.0);
  std::vector<std::string> names;
  for (auto& p : a.processos) names.push_back(p.n);
  EXPECT_EQ(names, (std::vector<std::string>{"GAME.EXE", "p0", "p1", "p2", "p3", "Chrome"}));
  EXPECT_EQ(a.processos[0], (ProcessoLag{"GAME.EXE", 30.0, 60.0, 0}));
  EXPECT_EQ(a.processos[5], (ProcessoLag{"Chrome", 0.0, 100.0, 5}));  // GPU 70 + 40 capped at 100
  EXPECT_EQ(processes_json({a.processos[0]}), "[{\"n\":\"GAME.EXE\",\"cpu\":30.0,\"gpu\":60.0,\"mb\":0}]");
}

TEST(Sistema, WithoutSystemTimesTheShareIsOfTheLogicalProcessors) {
  Leituras l;  // 1.2 s of CPU in 1.5 s on 8 processors is 10 %
  l.antes[5] = proc("busy", 0);
  l.depois[5] = proc("busy", 12'000'000);
  Sistema base;
  base.nucleos = 8;
  Amostra a = calcular_amostra(base, l);
  EXPECT_FALSE(a.sistema.cpuUso);
  EXPECT_FALSE(a.sistema.gpuUso);
  ASSERT_EQ(a.processos.size(), 1u);
  EXPECT_EQ(a.processos[0].cpu, 10.0);
  EXPECT_FALSE(a.jogo_aberto);
}

TEST(Sistema, GpuLoadIsTheBusiestEngineCapped) {
  platform::EngineTimes a{{1, {{"render", 0}, {"video", 0}}}, {2, {{"render", 0}}}, {3, {{"render", 10}}}};
  platform::EngineTimes b{
      {1, {{"render", 300}, {"video", 450}}}, {2, {{"render", 5000}}}, {3, {{"render", 10}}}, {4, {{"render", 900}}}};
  auto g = carga_gpu(a, b, 1000);
  EXPECT_EQ(g, (std::map<uint32_t, double>{{1, 45.0}, {2, 100.0}}));  // idle and new processes are absent
  EXPECT_EQ(uma_casa(12.25), 12.3);
  EXPECT_EQ(uma_casa(-0.05), -0.1);
}

TEST(Sistema, ThisMachine) {
  Sistema s = descrever_sistema();
  EXPECT_TRUE(s.nucleos && *s.nucleos >= 1);
  EXPECT_TRUE(s.ramMb && *s.ramMb > 0);
  EXPECT_FALSE(s.windows.empty());
  Amostra a = amostrar_maquina(*system_clock(), {}, std::chrono::milliseconds(200));
  EXPECT_TRUE(a.sistema.cpuUso);
  EXPECT_LE(a.processos.size(), 15u);
  EXPECT_LE(system_json(a.sistema).size(), 2000u);
  auto p = platform::read_processes();
  EXPECT_TRUE(p.contains(static_cast<uint32_t>(getpid())));
}

}  // namespace
}  // namespace vl
