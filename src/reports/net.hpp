// Bounded name resolution and TCP connection attempts for the latency measurements and the probe, and the
// POST every report is sent with. Coroutines on the runtime; safe from any worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <asio/ip/tcp.hpp>

#include "app/http.hpp"
#include "app/runtime.hpp"

namespace vl {

// Resolves a host with its port within 4 s; the first IPv4 address, else the first address; none when the
// name does not resolve in time or resolves to nothing.
Task<std::optional<asio::ip::tcp::endpoint>> resolver_alvo(std::string host, uint16_t port);

// How long one connection attempt of a measurement may take.
inline constexpr std::chrono::milliseconds CONNECT_LIMIT{2'500};

// One TCP connection to the address within `limit`, closed at once: the milliseconds it took (10,000 at
// most), or none when it failed or ran out of time.
Task<std::optional<uint32_t>> tentar_conexao(asio::ip::tcp::endpoint ep,
                                             std::chrono::milliseconds limit = CONNECT_LIMIT);

// Connects to a host by name (its addresses tried in turn) within `limit` from the call, resolution
// included; the elapsed milliseconds, or none.
Task<std::optional<uint64_t>> conectar_por_nome(std::string host, uint16_t port, std::chrono::milliseconds limit);

// The most of a service's answer a report reads: its answers are a few small members.
inline constexpr uint64_t RESPOSTA_MAX = 64 * 1024;

// POSTs a compact JSON body to an address with Content-Type application/json and no other header. The
// answer's status decides: a redirect is an answer like any other (never followed, so a report never goes
// anywhere but where it was addressed), and once the status is in, a body that is cut short, stalls or
// passes `max_answer` bytes is dropped (body_complete false) without failing the request. With
// `max_answer` 0 the body is not read at all.
Task<HttpOutcome> post_json(HttpClient http, std::string url, std::string body, std::chrono::milliseconds limit,
                            uint64_t max_answer);

}  // namespace vl
