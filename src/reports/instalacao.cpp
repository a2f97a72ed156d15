/*
 * Keeps the installation id and the time of the last latency report in ping.json under a data
 * folder, and holds the report clock and waits that tests can replace. A single mutex, test_lock,
 * guards both test values, so the clock and the waits can be read from any thread. id_instalacao
 * reads the stored state and keeps its id when valid; otherwise it draws 16 random bytes as 32
 * lowercase hex digits and writes them back.
 */
#include "reports/instalacao.hpp"

#include <array>
#include <mutex>

#include "platform/files.hpp"
#include "platform/random.hpp"
#include "util/crypto.hpp"

namespace vl {

namespace {

std::mutex test_lock;
std::function<uint64_t()> test_clock;
ReportWaits waits;

}  // namespace

uint64_t unix_time() {
  {
    std::lock_guard g(test_lock);
    // A clock set by a test answers in place of the system clock.
    if (test_clock) return test_clock();
  }
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A system clock before the epoch gives 0 rather than a wrapped value.
  return s > 0 ? static_cast<uint64_t>(s) : 0;
}

void set_report_clock_for_tests(std::function<uint64_t()> now) {
  std::lock_guard g(test_lock);
  test_clock = std::move(now);
}

ReportWaits report_waits() {
  std::lock_guard g(test_lock);
  return waits;
}

void set_report_waits_for_tests(ReportWaits w) {
  std::lock_guard g(test_lock);
  waits = w;
}

bool id_valido(std::string_view id) {
  // Only the form id_aleatorio makes is accepted: 32 lowercase hex digits, so uppercase is
  // refused.
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::string> id_aleatorio() {
  std::array<uint8_t, 16> b{};
  if (!platform::system_random(b)) return std::nullopt;
  return to_hex_lower(b);
}

std::filesystem::path ping_json_path(const std::filesystem::path& data_dir) { return data_dir / "ping.json"; }

Estado ler_estado(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  // A missing or unparsable file reads as a default Estado, whose id fails id_valido, so a new id
  // is made.
  if (!text) return {};
  auto e = json::from_text<Estado>(*text);
  return e ? *e : Estado{};
}

void gravar_estado(const std::filesystem::path& path, const Estado& e) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  (void)platform::write_file_replacing(path, json::to_text(e));
}

std::optional<std::string> id_instalacao(const std::filesystem::path& data_dir) {
  const auto path = ping_json_path(data_dir);
  Estado e = ler_estado(path);
  if (id_valido(e.id)) return e.id;
  auto id = id_aleatorio();
  if (!id) return std::nullopt;
  // The stored last report time is kept, so replacing a bad id does not reset it.
  gravar_estado(path, Estado{*id, e.ultimo});
  return id;
}

std::string join_url(std::string_view report_url, std::string_view endpoint) {
  while (!report_url.empty() && report_url.back() == '/') report_url.remove_suffix(1);
  std::string out(report_url);
  out += '/';
  out += endpoint;
  return out;
}

}  // namespace vl
