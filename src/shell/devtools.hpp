// VL_DEVTOOLS_PORT: the port of the web view's remote inspector, when the variable holds one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vl::shell {

// An optional "+", then only decimal digits, value 0 to 65535; nothing is trimmed.
std::optional<uint16_t> parse_devtools_port(std::string_view text);

// The variable's port, when it is set, valid text and parses.
std::optional<uint16_t> devtools_port_from_env();

}  // namespace vl::shell
