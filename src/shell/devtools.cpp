#include "shell/devtools.hpp"

#include <cstdlib>

#include "util/text.hpp"

namespace vl::shell {

std::optional<uint16_t> parse_devtools_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

std::optional<uint16_t> devtools_port_from_env() {
  const char* v = std::getenv("VL_DEVTOOLS_PORT");
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return parse_devtools_port(v);
}

}  // namespace vl::shell
