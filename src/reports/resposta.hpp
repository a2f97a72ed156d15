// What the web service answers to a lag or crash report, read by the launcher's one JSON reader: a body it
// refuses (not JSON, not UTF-8, nested too deeply, …) counts as JSON null, so every member is absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl {

struct RespostaRelato {
  std::optional<int64_t> relato;  // member "relato" when an integer that fits a signed 64-bit value
  bool repetido = false;          // member "repetido" is the boolean true
  std::string message;            // member "message" when a text, else empty
  bool operator==(const RespostaRelato&) const = default;
};

RespostaRelato ler_resposta_relato(std::string_view body);

}  // namespace vl
