#include "commands/core.hpp"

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
  i.comingSoon = s.local ? false : s.config.comingSoon;
  i.links = s.config.links;
  i.local = s.local;
  return i;
}

void cancel(AppState& s) { s.update_ctl.cancel_flag->store(true); }

Result<void> open_url(std::string_view url) {
  auto refused = [] { return std::unexpected(CommandError::make("bad-path", "link recusado")); };
  if (url.size() < 8 || url.size() > 2047 || !url.starts_with("https://")) return refused();
  // Code points below 33 and from 127 to 159: as bytes, ASCII ones and the two-byte forms C2 80–C2 9F.
  for (size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c < 33 || c == 127) return refused();
    if (c == 0xC2 && i + 1 < url.size()) {
      const auto d = static_cast<unsigned char>(url[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return refused();
    }
  }
  if (auto r = platform::open_uri(url); !r) return std::unexpected(CommandError::make("io", r.error()));
  return {};
}

Result<void> open_folder(const AppState& s) {
  if (auto r = platform::open_folder(s.root.native()); !r) return std::unexpected(CommandError::make("io", r.error()));
  return {};
}

namespace {

void cmd_info(CommandMessage&& m) { m.respond(Answer{true, json::to_text(info(*m.state))}); }

void cmd_cancel(CommandMessage&& m) {
  cancel(*m.state);
  m.respond(Answer{true, "null"});
}

void cmd_open_url(CommandMessage&& m) {
  Args a(m.name, m.args);
  auto url = a.get<std::string>("url");
  if (!url) return m.respond(reject_text(url.error()));
  m.respond(answer_of(open_url(*url)));
}

void cmd_open_folder(CommandMessage&& m) { m.respond(answer_of(open_folder(*m.state))); }

}  // namespace

void add_core_commands(CommandTable& t) {
  t.push_back({"info", cmd_info});
  t.push_back({"cancel", cmd_cancel});
  t.push_back({"open_url", cmd_open_url});
  t.push_back({"open_folder", cmd_open_folder});
}

}  // namespace vl
