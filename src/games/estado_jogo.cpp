/*
 * Reads a state from a JSON string by its index in PALAVRAS_ESTADO_JOGO, which relies on the words
 * following the enumeration's order.
 */
#include "games/estado_jogo.hpp"

#include <fmt/format.h>

#include <string>

namespace vl::json {

Result<EstadoJogo> Codec<EstadoJogo>::read(Parser& p) {
  const Token& t = p.next();
  if (t.kind != Tok::String) return std::unexpected(p.invalid_type(t, "a string"));
  const std::string_view s = p.str(t);
  for (size_t i = 0; i < PALAVRAS_ESTADO_JOGO.size(); ++i)
    if (PALAVRAS_ESTADO_JOGO[i] == s) return static_cast<EstadoJogo>(i);
  std::string esperadas;
  // Builds "`fila`, `abrindo`, …" for the error.
  for (std::string_view w : PALAVRAS_ESTADO_JOGO) esperadas += fmt::format("{}`{}`", esperadas.empty() ? "" : ", ", w);
  return std::unexpected(p.error_at(t, fmt::format("unknown variant `{}`, expected one of {}", s, esperadas)));
}

}  // namespace vl::json
