// The stand-in game client's plan, shared by its Linux build and its Windows build: reading the plan file, the
// record of what the client received, and every plan line that only touches files. What a plan line asks of the
// system itself (waiting while window events are served, a window, the way the client ends) is the host's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vl::fake_game {

namespace fs = std::filesystem;

// A path from UTF-8 text, on both systems.
fs::path path_of(const std::string& utf8);
std::string utf8_of(const fs::path& p);

// "{}" in a file name stands for the account id, so clients of several accounts follow plans of their own.
std::string with_id(std::string pattern, const std::string& id);
std::string json_quote(const std::string& s);

// Written whole through a sibling and a rename, so a reader never sees half a file.
void write_whole(const fs::path& p, const std::string& bytes);

// The plan's lines; without a plan file the client enters character selection and waits.
std::vector<std::string> read_plan(const fs::path* file);

// Decimal with an optional sign, or hexadecimal after "0x"; anything else is 0. Windows codes such as
// 0xC0000005 are written either way.
int64_t parse_code(const std::string& text);

// {"pid":N,"cwd":"…","args":[…],"env":{"ZEP_…":"…",…}} plus the host's own members (already JSON) at the end.
struct Record {
  uint64_t pid = 0;
  std::string cwd;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // only the ZEP_ variables
  std::vector<std::pair<std::string, std::string>> extra;
};
std::string record_json(const Record& r);

class Host {
 public:
  virtual ~Host() = default;
  // Serves window events for `ms` milliseconds; for ever when negative.
  virtual void serve_for(long ms) = 0;
  virtual void open_window(int width, int height, const std::string& title) = 0;
  [[noreturn]] virtual void end(int64_t code) = 0;
  [[noreturn]] virtual void end_by_signal(int number) = 0;
  // A crash by access violation: a write to an address that is not mapped.
  [[noreturn]] virtual void fault() = 0;
  // A path named in the plan, as this program opens it.
  virtual fs::path plan_path(const std::string& text) { return path_of(text); }

  // What a close request does; set by the plan.
  bool honour_close = true;
  int64_t close_code = 0;
};

// Runs the plan in the game folder `game_dir` (the working folder) for the account `id`, then serves for ever;
// every way out ends the process through the host.
void run_plan(const std::vector<std::string>& plan, const fs::path& game_dir, const std::string& id, Host& host);

}  // namespace vl::fake_game
