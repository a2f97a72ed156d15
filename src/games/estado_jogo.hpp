// The state of a game entry: where its client stands between the queue and its end. The page and the panel
// know each state by its word; the word exists only where the panel's JSON is written or read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/json.hpp"

namespace vl {

enum class EstadoJogo : uint8_t {
  fila,        // queued, no process yet
  abrindo,     // started (or taken over), not yet at character selection
  selecao,     // the client reported character selection
  jogo,        // the client reported being in the game
  aguardando,  // no process; reopened at reabrirEm
  caiu,        // the client dropped; reopened at reabrirEm
  reabrindo,   // the page was asked to reopen it; its new request is awaited
  desistiu,    // dropped too often: kept without a process, never reopened
};

// Each state's word, in the enumeration's order.
inline constexpr std::array<std::string_view, 8> PALAVRAS_ESTADO_JOGO = {
    "fila", "abrindo", "selecao", "jogo", "aguardando", "caiu", "reabrindo", "desistiu"};

constexpr std::string_view palavra_estado(EstadoJogo e) { return PALAVRAS_ESTADO_JOGO[static_cast<size_t>(e)]; }

}  // namespace vl

namespace vl::json {
// Written as its word; reading any other text is an error naming the words it may be.
template <>
struct Codec<EstadoJogo> {
  static Result<EstadoJogo> read(Parser& p);
  template <class W>
  static void write(W& w, EstadoJogo e) {
    const std::string_view s = palavra_estado(e);
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  }
};
}  // namespace vl::json
