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

// Serves WebKit's remote inspector on 127.0.0.1:`port`, from the moment it can take clients. WebKit's own
// server listens on a private loopback port picked here, and a client that opens the page's socket there
// before WebKit's side of the inspector is connected crashes the process; so `port` opens only once that
// server lists the page (which it learns over that connection), and then hands each connection to it.
// Call before the first WebKit object is made: WebKit reads the address once, as it starts. Answers false
// (and there is no inspector) when no private port could be had.
bool serve_inspector(uint16_t port);

}  // namespace vl::shell
