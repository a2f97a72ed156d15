/*
 * Makes the Wine prefix on a detached thread, at most one making at a time: a process-wide record,
 * guarded by its mutex, says whether one runs and keeps its failure until the next call reports
 * and clears it.
 */
#include "games/wine_prefixo.hpp"

#include <mutex>
#include <optional>
#include <thread>

namespace vl {

namespace {

struct Fazendo {
  std::mutex trava;
  bool em_curso = false;
  std::optional<std::string> erro;
};

Fazendo& estado() {
  static Fazendo f;
  return f;
}

}  // namespace

std::expected<PrefixoWine, std::string> preparar_prefixo(const std::filesystem::path& wine,
                                                         const platform::WinePrefix& prefixo) {
  if (platform::wine_prefix_ready(prefixo)) return PrefixoWine::pronto;
  Fazendo& f = estado();
  std::lock_guard g(f.trava);
  if (f.em_curso) return PrefixoWine::fazendo;
  if (f.erro) {
    std::string e = std::move(*f.erro);
    f.erro.reset();
    return std::unexpected(std::move(e));
  }
  f.em_curso = true;
  // Paths are copied into the thread, which may outlive this call.
  std::thread([wine, pasta = prefixo.folder] {
    auto r = platform::make_wine_prefix(wine, pasta);
    Fazendo& f = estado();
    std::lock_guard g(f.trava);
    f.em_curso = false;
    if (!r) f.erro = r.error();
  }).detach();
  return PrefixoWine::fazendo;
}

}  // namespace vl
