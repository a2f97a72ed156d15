/*
 * Runs the launcher's start-up before any window exists. It waits for the processes named on the
 * command line, deletes update leftovers, reads the configuration and applies environment
 * overrides, then loads an optional local-test profile and fixes the game folder. Last it builds
 * two HTTP clients that differ only in decompression and hands everything to one shared AppState.
 * Each failure ends the process at once: a bad configuration or client with code 1, a bad profile
 * with code 2 after a message box.
 */
#include "app/startup.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/desktop.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/os_error.hpp"
#include "platform/pages.hpp"
#include "platform/process.hpp"
#include "platform/read_bounds.hpp"
#include "util/text.hpp"

namespace vl {
void fatal(std::string_view diagnostic, std::string_view error) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(diagnostic.size()), diagnostic.data(),
               static_cast<int>(error.size()), error.data());
  std::fflush(stderr);
  // _Exit runs no exit handlers and flushes no streams, which is why standard error is flushed
  // first.
  std::_Exit(1);
}

std::optional<std::string> env_override(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string_view s(v);
  // The trim only decides blankness; a value such as " a " comes back with its spaces.
  if (!is_valid_utf8(s) || trim_ws(s).empty()) return std::nullopt;
  return std::string(s);
}

std::optional<uint32_t> parse_wait_pid(std::string_view arg) {
  constexpr std::string_view prefix = "--wait-pid=";
  if (!arg.starts_with(prefix)) return std::nullopt;
  std::string_view rest = arg.substr(prefix.size());
  // One leading '+' is allowed, but "--wait-pid=+" alone is rejected.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit stops the value long before uint64_t could overflow; "4294967296"
    // fails at its last digit.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

void wait_for_earlier_processes(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  for (const auto& a : args) {
    // Arguments that are not valid text are never read as options.
    if (!is_valid_utf8(a)) continue;
    if (auto pid = parse_wait_pid(a)) platform::wait_for_process(*pid, limit);
  }
}

void remove_update_leftovers(const std::optional<std::filesystem::path>& exe) {
  if (!exe) return;
  // The leftovers are named from the whole file name, so "launcher.exe" gives "launcher.exe.old"
  // and "launcher.exe.new".
  const std::string name = exe->filename().native();
  const auto dir = exe->parent_path();
  (void)platform::remove_file(dir / (name + ".old"));
  (void)platform::remove_file(dir / (name + ".new"));
}

void apply_env_overrides(Config& c) {
  if (auto v = env_override("VL_PATCH_URL")) c.patchUrl = *v;
  if (auto v = env_override("VL_FEED_URL")) c.feedUrl = *v;
  if (auto v = env_override("VL_REPORT_URL")) c.reportUrl = *v;
  if (auto v = env_override("VL_COMING_SOON")) c.comingSoon = trim_ws(*v) == "1";
  // This runs after the overrides, so an overridden address also ends with '/': ".../patch"
  // becomes ".../patch/", and an empty one becomes "/".
  if (c.patchUrl.empty() || c.patchUrl.back() != '/') c.patchUrl += '/';
}

std::optional<std::string> local_profile_arg(const std::vector<std::string>& args) {
  std::optional<std::string> found;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An argument that is not valid text is never taken for an option.
    if (!is_valid_utf8(a)) continue;
    // A later occurrence replaces an earlier one, and "--local=" with nothing after it gives an
    // empty path.
    if (a.size() >= 8 && a.starts_with("--local=")) {
      found = a.substr(8);
    } else if (a == "--local") {
      // The next argument is not skipped, so "--local --local=x" ends with "x"; a final "--local",
      // or one followed by invalid text, gives an empty path.
      found = (i + 1 < args.size() && is_valid_utf8(args[i + 1])) ? args[i + 1] : std::string();
    }
  }
  return found;
}

std::expected<Local, std::string> load_local_profile(std::string_view path_text) {
  // Any number of quote marks is stripped from both ends, so a path pasted with its quotes still
  // opens.
  std::string_view p = path_text;
  while (!p.empty() && p.front() == '"') p.remove_prefix(1);
  while (!p.empty() && p.back() == '"') p.remove_suffix(1);
  auto text = platform::read_file(std::filesystem::path(std::string(p)), bounds::kLocalProfile);
  if (!text)
    return std::unexpected(fmt::format("não consegui ler {}: {} (os error {})", p,
                                       platform::os_error_message(text.error()), text.error()));
  std::string_view body = *text;
  while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  auto local = read_local(body);
  if (!local) return std::unexpected(fmt::format("{}: {}", p, local.error()));
  // check_local answers a message only when the parsed profile breaks a rule.
  if (auto msg = check_local(*local)) return std::unexpected(*msg);
  return *local;
}

void erro_perfil_local(std::string_view message) {
  platform::show_error_box("Velmora - teste local", fmt::format("Perfil de teste local com problema:\n\n{}", message));
  std::fflush(stdout);
  // _Exit flushes nothing, so standard output is flushed by hand first.
  std::_Exit(2);
}

std::filesystem::path choose_game_folder(const std::optional<Local>& local,
                                         const std::optional<std::filesystem::path>& exe) {
  // The profile's folder is used as written, without being made absolute.
  if (local) return local->pastaJogo;
  // Fixed once against the folder the launcher started in: a relative folder would otherwise mean
  // something else to every process and dialog it is handed to.
  auto absolute = [](std::filesystem::path p) {
    std::error_code ec;
    auto a = std::filesystem::absolute(p, ec);
    // If making the path absolute fails, the relative path is kept.
    return ec ? p : a;
  };
  if (auto dir = env_override("VL_GAME_DIR")) return absolute(*dir);
  if (exe && exe->has_parent_path()) return absolute(exe->parent_path());
  return absolute(".");
}

std::shared_ptr<AppState> start_up(const StartupOptions& o) {
  platform::keep_heap_compact();
  platform::use_mapped_big_buffers();
  // Failures to remove are ignored, so a leftover still held by another process simply stays.
  wait_for_earlier_processes(o.args, o.wait_limit);
  remove_update_leftovers(o.exe);

  auto config = read_config(o.config_text);
  // Overrides are applied after parsing, so the environment takes precedence over the file.
  if (!config) fatal("config/launcher.json inválido", config.error());
  apply_env_overrides(*config);

  std::optional<Local> local;
  // The profile is read only when --local appears; a failure ends the process before any client is
  // built.
  if (auto path = local_profile_arg(o.args)) {
    auto profile = load_local_profile(*path);
    if (!profile) erro_perfil_local(profile.error());
    local = std::move(*profile);
  }

  auto root = choose_game_folder(local, o.exe);

  // Both clients copy the same time-outs and user agent; only decompress differs.
  HttpSettings plain = o.http_settings;
  plain.decompress = false;
  auto http = HttpClient::create(plain);
  if (!http) fatal("cliente http", http.error());
  HttpSettings list = o.http_settings;
  list.decompress = true;
  auto http_list = HttpClient::create(list);
  if (!http_list) fatal("cliente http da lista", http_list.error());

  return std::make_shared<AppState>(std::move(*config), std::move(root), std::move(local), std::move(*http),
                                    std::move(*http_list), o.clock);
}

}  // namespace vl
