/*
 * Backs the four core commands. info copies fields of the shared state into a LauncherInfo, and
 * cancel raises the update's cancel flag. open_url and open_folder hand a link or the root folder
 * to the platform opener, which may wait on the state's clock for a fallback handler. Those two
 * commands run one at a time on a strand of the runtime's blocking executor, so the page's thread
 * never waits. The link is checked twice: once before queueing, so a refusal answers at once, and
 * again inside open_url for direct callers. Each command answers its message exactly once; an
 * exception on the opener thread becomes an io failure.
 */
#include "commands/core.hpp"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <exception>

#include "app/runtime.hpp"
#include "commands/answering.hpp"
#include "commands/args.hpp"
#include "commands/table.hpp"
#include "platform/desktop.hpp"
#include "util/text.hpp"

namespace vl {

LauncherInfo info(const AppState& s) {
  LauncherInfo i;
  i.name = s.config.name;
  i.root = lossy_utf8(s.root.native());
  i.siteUrl = s.config.siteUrl;
  // In local mode comingSoon is always false, whatever the config says.
  i.comingSoon = s.local ? false : s.config.comingSoon;
  i.links = s.config.links;
  i.local = s.local;
  return i;
}

// Only stores true into the shared flag; nothing here waits for the work to notice it.
void cancel(UpdateState& s) { s.cancel_flag->store(true); }

namespace {

bool acceptable_url(std::string_view url) {
  if (url.size() < 8 || url.size() > 2047 || !url.starts_with("https://")) return false;
  // Code points below 33 and from 127 to 159: as bytes, ASCII ones and the two-byte forms C2 80–C2 9F.
  for (size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c < 33 || c == 127) return false;
    if (c == 0xC2 && i + 1 < url.size()) {
      const auto d = static_cast<unsigned char>(url[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return false;
    }
  }
  return true;
}

CommandError refused_url() { return CommandError::make("bad-path", "link recusado"); }

// The returned wait holds the clock by reference, so the clock must outlive the platform call that
// uses it.
platform::HandlerWait on_clock(Clock& clock) {
  return [&clock](std::chrono::nanoseconds d, std::condition_variable& cv, std::unique_lock<std::mutex>& held,
                  const std::function<bool()>& woken) { clock.block_or_wake(d, cv, held, woken); };
}

}  // namespace

Result<void> open_url(std::string_view url, Clock& clock) {
  // Repeats the command's check, so any caller gets the same "bad-path" refusal before the
  // platform is reached.
  if (!acceptable_url(url)) return std::unexpected(refused_url());
  // The platform's error text becomes the detail of an "io" error.
  if (auto r = platform::open_uri(url, on_clock(clock)); !r)
    return std::unexpected(CommandError::make("io", r.error()));
  return {};
}

Result<void> open_folder(const std::filesystem::path& root, Clock& clock) {
  if (auto r = platform::open_folder(root.native(), on_clock(clock)); !r)
    return std::unexpected(CommandError::make("io", r.error()));
  return {};
}

namespace {

void cmd_info(CommandMessage&& m) { m.respond(answer_value(info(*m.state))); }

void cmd_cancel(CommandMessage&& m) {
  cancel(update_state(*m.state));
  m.respond(answer_none());
}

// Opening an address may wait seconds on a fallback handler to learn whether it opened it: never on the
// page's thread. One at a time, in the order they came. A refusal answers at once.
auto& opener_strand() {
  // A function-local static, built once on first use. Every opener command shares it, so a second
  // open waits behind the first.
  static auto strand = asio::make_strand(Runtime::get().blocking_executor());
  return strand;
}

template <class F>
void on_opener_thread(CommandMessage&& m, F run) {
  // The posted job now owns the message and its responder; run only borrows it by reference.
  asio::post(opener_strand(), [m = std::move(m), run = std::move(run)]() mutable {
    Answer a;
    try {
      a = run(m);
    } catch (const std::exception& e) {
      // An escaping exception still ends in exactly one answer, through io_failure.
      a = io_failure(e.what());
    }
    m.respond(std::move(a));
  });
}

void cmd_open_url(CommandMessage&& m) {
  Args a(m.name, m.args);
  auto url = a.get<std::string>("url");
  if (!url) return m.respond(reject_text(url.error()));
  // Refused here on the page's thread, so a bad link never queues behind a slow open.
  if (!acceptable_url(*url)) return m.respond(reject_error(refused_url()));
  on_opener_thread(std::move(m),
                   [url = std::move(*url)](CommandMessage& m) { return answer_of(open_url(url, *m.state->clock)); });
}

void cmd_open_folder(CommandMessage&& m) {
  on_opener_thread(std::move(m),
                   [](CommandMessage& m) { return answer_of(open_folder(m.state->root, *m.state->clock)); });
}

}  // namespace

void add_core_commands(CommandTable& t) {
  t.push_back({"info", cmd_info});
  t.push_back({"cancel", cmd_cancel});
  t.push_back({"open_url", cmd_open_url});
  t.push_back({"open_folder", cmd_open_folder});
}

}  // namespace vl
