#include "reports/net.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

namespace vl {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::chrono::milliseconds RESOLVE_LIMIT{4'000};

uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

// The system resolver blocks, so it runs on the blocking pool; the caller stops waiting at the deadline
// and the late answer is dropped.
Task<std::vector<tcp::endpoint>> resolve_all(std::string host, uint16_t port, std::chrono::milliseconds limit) {
  auto job = Background<std::vector<tcp::endpoint>>::start([host, port] {
    std::vector<tcp::endpoint> out;
    asio::io_context ctx;
    tcp::resolver r(ctx);
    asio::error_code ec;
    auto results = r.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (!ec)
      for (const auto& e : results) out.push_back(e.endpoint());
    return out;
  });
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto r = co_await (job.get() || timer.async_wait(tuple_awaitable));
  if (r.index() == 0) co_return std::get<0>(std::move(r));
  co_return std::vector<tcp::endpoint>{};
}

// Connects within the limit; true when the connection stood.
Task<bool> connect_within(tcp::endpoint ep, std::chrono::steady_clock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket sock(ex);
  asio::steady_timer timer(ex, deadline);
  auto r = co_await (sock.async_connect(ep, tuple_awaitable) || timer.async_wait(tuple_awaitable));
  bool ok = r.index() == 0 && !std::get<0>(std::get<0>(r));
  asio::error_code ignored;
  sock.close(ignored);
  co_return ok;
}

}  // namespace

Task<std::optional<tcp::endpoint>> resolver_alvo(std::string host, uint16_t port) {
  auto all = co_await resolve_all(std::move(host), port, RESOLVE_LIMIT);
  for (const auto& e : all)
    if (e.address().is_v4()) co_return e;
  if (!all.empty()) co_return all.front();
  co_return std::nullopt;
}

// A connection's time is what these two measure: real time, whatever clock the launcher runs on, as the
// sockets' own limits are.
Task<std::optional<uint32_t>> tentar_conexao(tcp::endpoint ep, std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  if (!co_await connect_within(ep, start + limit)) co_return std::nullopt;
  co_return static_cast<uint32_t>(std::min<uint64_t>(whole_ms(std::chrono::steady_clock::now() - start), 10'000));
}

Task<std::optional<uint64_t>> conectar_por_nome(std::string host, uint16_t port, std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;
  auto all = co_await resolve_all(std::move(host), port, limit);
  for (const auto& e : all) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (co_await connect_within(e, deadline)) co_return whole_ms(std::chrono::steady_clock::now() - start);
  }
  co_return std::nullopt;
}

Task<HttpOutcome> post_json(HttpClient http, std::string url, std::string body, std::chrono::milliseconds limit,
                            uint64_t max_answer) {
  HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  // "Expect:" only keeps the client from asking for a go-ahead before large bodies; no header is added.
  req.headers = {"Content-Type: application/json", "Expect:"};
  req.body = std::move(body);
  req.limit = limit;
  req.error_for_status = false;
  req.follow_redirects = false;
  req.status_decides = true;
  req.read_body = max_answer > 0;
  req.max_body = max_answer;
  co_return co_await http.async_send(std::move(req), asio::use_awaitable);
}

}  // namespace vl
