/*
 * Test helpers that drive the project's vl-publish tool and serve its output. run_tool spawns a
 * tool from the tools folder, taking its arguments and collecting its output. make_signing_key and
 * publish turn their inputs into tool command lines on top of it. generated_bytes makes
 * deterministic file contents, which make_tree writes. ServedRelease expects make_release_key
 * first, then publish_and_serve, before state_for, which reads both the key and the server.
 * write_signed_manifest signs a text directly, and write_launcher_config fills the project's
 * configuration template.
 */
#include "support/publish.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/crypto.hpp"

extern char** environ;

namespace vl::test {

ToolResult run_tool(std::string_view name, const std::vector<std::string>& args) {
  ToolResult result;
  std::string exe = tool_path(name);
  std::vector<char*> argv;
  argv.push_back(exe.data());
  // The copies give writable char* for posix_spawn and live until it returns.
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = -1;
  // posix_spawn takes the full path with no PATH lookup. The tool gets the test's environment
  // unchanged, without run_process's private world, and inherits the test's standard input.
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    result.err = "cannot start " + exe + ": " + std::strerror(rc);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  // Both pipes are drained together so a chatty tool never blocks on a full one.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    // There is no time limit: the loop waits as long as the tool keeps a pipe open. Interrupted
    // polls are retried.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[8192];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool killed by a signal leaves exit_code at -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

std::string generated_bytes(std::uint64_t size, std::uint64_t seed, bool compressible) {
  std::string out;
  out.resize(size);
  // splitmix64: fast, and the same everywhere.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  auto next = [&state] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  if (!compressible) {
    std::size_t i = 0;
    // Each draw fills 8 bytes and the last draw fills only the remainder. For size 10, one draw
    // fills bytes 0 to 7 and another gives bytes 8 and 9; for sizes divisible by 8, the final copy
    // is 0 bytes.
    for (; i + 8 <= size; i += 8) {
      std::uint64_t v = next();
      std::memcpy(out.data() + i, &v, 8);
    }
    std::uint64_t v = next();
    std::memcpy(out.data() + i, &v, size - i);
    return out;
  }
  static constexpr std::string_view words[] = {"velmora ",   "patch ",   "objeto ", "bloco ",
                                               "manifesto ", "arquivo ", "jogo ",   "launcher\n"};
  std::size_t i = 0;
  while (i < size) {
    // The word picked last is cut to fit, so the output is exactly `size` bytes. For example, with
    // 3 bytes left, "patch " gives "pat".
    std::string_view w = words[next() % std::size(words)];
    std::size_t n = std::min<std::size_t>(w.size(), size - i);
    std::memcpy(out.data() + i, w.data(), n);
    i += n;
  }
  return out;
}

bool make_tree(const fs::path& root, const std::vector<GeneratedFile>& files) {
  for (const auto& g : files)
    if (!write_file(root / g.path, generated_bytes(g.size, g.seed, g.compressible))) return false;
  return true;
}

std::optional<SigningKey> make_signing_key(const fs::path& file) {
  auto r = run_tool("vl-publish", {"keygen", file.string()});
  if (r.exit_code != 0) return std::nullopt;
  // The first line of the tool's output is taken as the public key.
  std::string key = r.out.substr(0, r.out.find('\n'));
  return SigningKey{file, key};
}

ToolResult publish(const ReleaseSpec& s) {
  std::vector<std::string> args = {"release",       "--key", s.key_file.string(),  "--from",
                                   s.from.string(), "--out", s.out.string(),       "--version",
                                   s.version,       "--seq", std::to_string(s.seq)};
  // Each optional field adds its flag only when set, and each list entry adds one flag in list
  // order.
  if (s.block_max_bytes) args.insert(args.end(), {"--block-max-bytes", std::to_string(*s.block_max_bytes)});
  if (s.launcher) args.insert(args.end(), {"--launcher", s.launcher->string()});
  if (s.game_exe) args.insert(args.end(), {"--game-exe", *s.game_exe});
  for (const auto& a : s.game_args) args.insert(args.end(), {"--game-arg", a});
  for (const auto& r : s.removed) args.insert(args.end(), {"--removed", r});
  for (const auto& p : s.seed) args.insert(args.end(), {"--seed", p});
  if (s.packages) args.insert(args.end(), {"--packages", s.packages->string()});
  if (s.level) args.insert(args.end(), {"--level", std::to_string(*s.level)});
  return run_tool("vl-publish", args);
}

bool write_signed_manifest(const fs::path& out, std::string_view json, const fs::path& key_file) {
  auto text = read_file(key_file);
  if (!text) return false;
  // Only the key file's first line, up to CR or LF, is read; it must decode to exactly 32 bytes.
  std::string line = text->substr(0, text->find_first_of("\r\n"));
  auto seed = vl::base64_decode(line);
  if (!seed || seed->size() != 32) return false;
  std::span<const std::uint8_t, 32> seed_span(seed->data(), 32);
  auto sig = vl::ed25519_sign(seed_span, {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
  if (!sig) return false;
  // The signature covers the exact bytes of `json`, which follow the signature line unchanged.
  std::string body = vl::base64_encode(*sig) + "\n";
  body.append(json);
  return write_file(out / "manifest.vl", body);
}

bool ServedRelease::make_release_key(const fs::path& folder) {
  // The folder is remembered even when keygen fails.
  folder_ = folder;
  key = make_signing_key(folder / "release.key");
  return key.has_value();
}

std::expected<void, std::string> ServedRelease::publish_and_serve(ReleaseSpec spec) {
  if (!key) return std::unexpected("no release key made");
  spec.key_file = key->file;
  if (spec.from.empty()) spec.from = folder_ / "src";
  if (spec.out.empty()) spec.out = folder_ / "out";
  if (!spec.game_exe) spec.game_exe = "system/Game.exe";
  // The previous server is stopped before publishing into the output folder; if publishing or
  // starting then fails, `server` stays empty.
  server.reset();
  auto r = publish(spec);
  if (r.exit_code != 0) return std::unexpected("vl-publish release failed: " + r.err);
  auto started = PatchServer::start(spec.out);
  if (!started) return std::unexpected(started.error());
  server = std::move(*started);
  return {};
}

// Requires a key and a running server from the earlier calls, since both are dereferenced. One
// client serves as both HTTP clients.
std::shared_ptr<AppState> ServedRelease::state_for(const fs::path& game) const {
  Config c;
  c.patchUrl = server->url();
  c.publicKey = key->public_key;
  c.game.exe = "system/Game.exe";
  auto http = HttpClient::create(HttpSettings{}).value();
  return std::make_shared<AppState>(c, game, std::nullopt, http, http);
}

bool write_launcher_config(const fs::path& file, std::string_view public_key, bool coming_soon) {
  auto text = read_file(fs::path(VL_SOURCE_DIR) / "config/launcher.json");
  if (!text) return false;
  std::string& t = *text;
  // Each count is the length of the placeholder text, so only the first occurrence of that text is
  // replaced.
  t.replace(t.find("@VL_PUBLIC_KEY@"), 15, public_key);
  t.replace(t.find("@VL_GAME_TOKEN@"), 15, "VLM7Q2K9XA");
  if (coming_soon) t.replace(t.find("\"comingSoon\": false"), 19, "\"comingSoon\": true");
  return write_file(file, t);
}

}  // namespace vl::test
