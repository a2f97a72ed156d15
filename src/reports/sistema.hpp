// The machine description sent with reports (`Sistema`) and the machine sampling of the lag report: load
// of processor and graphics over 1.5 s and the executables that weigh most (`ProcessoLag`). Nothing here
// fails: what cannot be read is null or empty. Free functions, safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/clock.hpp"
#include "platform/sysinfo.hpp"
#include "util/json.hpp"

namespace vl {

struct Sistema {
  std::optional<std::string> cpu;
  std::optional<uint64_t> nucleos;
  std::vector<std::string> gpus;
  std::optional<uint64_t> ramMb;
  std::optional<uint64_t> ramLivreMb;
  std::string windows;  // the system's name and version; the web service reads it under this name
  std::optional<double> cpuUso;
  std::optional<double> gpuUso;
};

struct ProcessoLag {
  std::string n;
  double cpu = 0;
  std::optional<double> gpu;
  uint64_t mb = 0;
  bool operator==(const ProcessoLag&) const = default;
};

struct Amostra {
  Sistema sistema;
  std::vector<ProcessoLag> processos;  // at most 15
  bool jogo_aberto = false;            // a "game.exe" process was seen
};

// The description without load figures.
Sistema descrever_sistema(const platform::SystemRoots& roots = {});

// Compact JSON; a figure that is not finite is written as null.
std::string system_json(const Sistema& s);
std::string processes_json(const std::vector<ProcessoLag>& p);

// Rounds to one decimal, halves away from zero.
double uma_casa(double v);

// What two looks at the machine, `interval` apart, saw.
struct Leituras {
  std::map<uint32_t, platform::ProcessFacts> antes, depois;
  std::optional<platform::ProcessorTimes> tempos_antes, tempos_depois;
  std::map<uint32_t, double> gpu_por_processo;  // percent, above 0, at most 100
};

// The load figures and the process list from two readings (the description is filled in already).
Amostra calcular_amostra(Sistema sistema, const Leituras& l);

// GPU load per process from two engine-time readings `elapsed_ns` apart: the busiest engine, at most 100.
std::map<uint32_t, double> carga_gpu(const platform::EngineTimes& antes, const platform::EngineTimes& depois,
                                     uint64_t elapsed_ns);

// The whole sampling: blocks for `interval` (1.5 s) of the clock between the two readings.
Amostra amostrar_maquina(Clock& clock, const platform::SystemRoots& roots = {},
                         std::chrono::milliseconds interval = std::chrono::milliseconds(1500));

}  // namespace vl

namespace vl::json {
template <>
struct Record<Sistema> {
  static constexpr std::string_view name = "Sistema";
  static constexpr auto fields = std::make_tuple(
      opt("cpu", &Sistema::cpu), opt("nucleos", &Sistema::nucleos), opt("gpus", &Sistema::gpus),
      opt("ramMb", &Sistema::ramMb), opt("ramLivreMb", &Sistema::ramLivreMb), opt("windows", &Sistema::windows),
      opt("cpuUso", &Sistema::cpuUso), opt("gpuUso", &Sistema::gpuUso));
};
template <>
struct Record<ProcessoLag> {
  static constexpr std::string_view name = "ProcessoLag";
  static constexpr auto fields = std::make_tuple(opt("n", &ProcessoLag::n), opt("cpu", &ProcessoLag::cpu),
                                                 opt("gpu", &ProcessoLag::gpu), opt("mb", &ProcessoLag::mb));
};
}  // namespace vl::json
