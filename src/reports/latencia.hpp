// The background latency run: after a short wait, and never while an update runs, measures a TCP connection
// to each target of the feed and reports the figures to the "ping" endpoint, then records the report in
// ping.json. At most one run exists per application state (PING_RODANDO, set by the caller).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime.hpp"
#include "app/state.hpp"
#include "reports/feed.hpp"
#include "reports/net.hpp"

namespace vl {

struct Medida {
  std::string alvo;
  std::optional<uint32_t> ms;
};

// The smallest time of three attempts 200 ms apart at the target's first IPv4 address (else its first
// address), each within `limit`; none when it does not resolve or no attempt succeeds.
Task<std::optional<uint32_t>> medir_alvo(Clock& clock, const Alvo& a, std::chrono::milliseconds limit = CONNECT_LIMIT);

// The run itself; clears PING_RODANDO at its end, whatever happened.
Task<void> rodada_ping(std::shared_ptr<AppState> state, std::vector<Alvo> alvos, std::string id, uint64_t ultimo);

// How long the `probe` command may take, name resolution included.
inline constexpr std::chrono::milliseconds PROBE_LIMIT{3'000};

// The `probe` command: milliseconds to connect to host:port within `limit`, or null; "bad-path" for an
// invalid address.
Task<Result<std::optional<uint64_t>>> probe_command(std::string host, uint16_t port,
                                                    std::chrono::milliseconds limit = PROBE_LIMIT);

}  // namespace vl
