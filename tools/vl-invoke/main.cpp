// vl-invoke: runs the launcher's start-up without a window, then reads commands as JSON lines on standard
// input and runs each through the command dispatcher, printing every event and every answer as one JSON
// line, in the order they happen. The monitor thread supervises game clients as it does under the window;
// window requests and the application's exit are printed as lines. Used by integration tests and by support.
//
//   vl-invoke [--config FILE] [--exe PATH] [--connect-timeout-ms N] [--read-timeout-ms N] [--time-scale F]
//             [launcher args…]
// --time-scale F (0.001 <= F <= 1) runs the launcher's steady clock 1/F times as fast, so every wait of the
// game supervisor, the reports and the opener's fallback handlers takes F times as long: end-to-end tests of
// the game road use it. A time-out of 0 means no limit, for either time-out.
//   input lines:  {"cmd":"check","args":{"full":false}}
//   output lines: {"event":"progress","payload":{…}}  {"cmd":"check","ok":…}  {"cmd":"check","err":…}
//                 {"window":"minimize"}  {"window":"show"}  {"exit":0}
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <rapidjson/document.h>

#include "long_options.hpp"

#include "app/kept_tasks.hpp"
#include "app/startup.hpp"
#include "commands/dispatcher.hpp"
#include "games/supervisor.hpp"
#include "platform/desktop.hpp"
#include "platform/files.hpp"
#include "platform/read_bounds.hpp"
#include "update/self_update.hpp"
#include "util/json.hpp"
#include "util/json_dom.hpp"

namespace {

constexpr const char* kUsage =
    "usage: vl-invoke [--config FILE] [--exe PATH] [--connect-timeout-ms N] [--read-timeout-ms N] [--time-scale F]\n"
    "                 [launcher args...]\n"
    "  reads one command a line on standard input, {\"cmd\":\"check\",\"args\":{\"full\":false}},\n"
    "  and prints every event and answer as one JSON line\n";

// A timeout: whole milliseconds, digits only, at most 2147483647 (some 24 days), well inside what the HTTP
// client's waits can count; 0 for none.
std::optional<std::chrono::milliseconds> milliseconds_of(std::string_view v) {
  int32_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || v[0] == '-' || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return std::chrono::milliseconds(n);
}

// The smallest time scale. The scaled clock counts nanoseconds in 64 bits from when it starts: at a
// thousandth it runs out after some 100 days of real time, at a billionth after 9 seconds; and the
// supervisor's 250 ms step shrinks with it until the monitor thread spins.
constexpr double kMinTimeScale = 0.001;

// A report still being sent or written when the input ends (a failed check's failure report) has this long
// to finish; its send has a limit of its own, well inside it.
constexpr std::chrono::seconds kPendingWritesLimit{30};

std::mutex out_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PrintingApp : public vl::AppHandle {
 public:
  void emit(std::string_view event, std::string payload) override {
    print_line("{\"event\":" + vl::json::quote(event) + ",\"payload\":" + payload + "}");
  }
  void exit(int code) override {
    exit_code = code;
    print_line("{\"exit\":" + std::to_string(code) + "}");
  }
  void minimize_main() override { print_line("{\"window\":\"minimize\"}"); }
  void show_main() override { print_line("{\"window\":\"show\"}"); }
  int exit_code = 0;
};

}  // namespace

int main(int argc, char** argv) {
  vl::StartupOptions opts;
  std::string config_text(vl::builtin_config_text());
  opts.exe = vl::platform::executable_path();
  opts.args.push_back(argv[0]);
  enum { kConfig = 256, kExe, kConnectTimeout, kReadTimeout, kTimeScale };
  static const option longopts[] = {{"help", no_argument, nullptr, 'h'},
                                    {"config", required_argument, nullptr, kConfig},
                                    {"exe", required_argument, nullptr, kExe},
                                    {"connect-timeout-ms", required_argument, nullptr, kConnectTimeout},
                                    {"read-timeout-ms", required_argument, nullptr, kReadTimeout},
                                    {"time-scale", required_argument, nullptr, kTimeScale},
                                    {nullptr, 0, nullptr, 0}};
  // Every argument that is not one of these goes to the launcher's start-up as it stands, in its place.
  vltools::LongOptions cmdline(argc, argv, "h", longopts);
  for (;;) {
    const int c = cmdline.next();
    if (c == -1) {
      if (cmdline.index() >= argc) break;
      opts.args.push_back(argv[cmdline.index()]);
      cmdline.skip();
      continue;
    }
    switch (c) {
      case 'h': std::fputs(kUsage, stdout); return 0;
      case ':': std::fprintf(stderr, "vl-invoke: %s needs a value\n", cmdline.given()); return 64;
      case '?': opts.args.push_back(cmdline.given()); break;
      case kConfig: {
        auto text = vl::platform::read_file(cmdline.value(), vl::bounds::kLocalProfile);
        if (!text) {
          std::fprintf(stderr, "vl-invoke: cannot read the configuration file\n");
          return 64;
        }
        config_text = *text;
        break;
      }
      case kExe:
        opts.exe = std::filesystem::path(cmdline.value());
        // A self-update replaces the launcher this driver stands in for, never the driver itself.
        vl::set_running_executable(opts.exe);
        break;
      case kConnectTimeout:
      case kReadTimeout: {
        auto ms = milliseconds_of(cmdline.value());
        if (!ms) {
          std::fprintf(stderr, "vl-invoke: bad %s\n%s", cmdline.name().c_str(), kUsage);
          return 64;
        }
        (c == kConnectTimeout ? opts.http_settings.connect_timeout : opts.http_settings.read_timeout) = *ms;
        break;
      }
      case kTimeScale: {
        const std::string_view v = cmdline.value();
        double f = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), f);
        if (ec != std::errc() || end != v.data() + v.size() || !(f > 0.0) || f > 1.0) {
          std::fprintf(stderr, "vl-invoke: --time-scale takes a number above 0 and at most 1\n");
          return 64;
        }
        if (f < kMinTimeScale) {
          std::fprintf(stderr,
                       "vl-invoke: --time-scale %.*s is too small for the launcher's clock: the smallest is %g\n",
                       static_cast<int>(v.size()), v.data(), kMinTimeScale);
          return 64;
        }
        opts.clock = vl::scaled_clock(f);
        break;
      }
    }
  }
  opts.config_text = config_text;

  vl::platform::set_error_box_hook([](std::string_view title, std::string_view text) {
    print_line("{\"messageBox\":{\"title\":" + vl::json::quote(title) + ",\"text\":" + vl::json::quote(text) + "}}");
  });

  auto state = vl::start_up(opts);
  auto app = std::make_shared<PrintingApp>();
  // The game clients are supervised as under the window, so the whole games road runs without one.
  std::thread([app, state] { vl::monitorar_jogos(app, state); }).detach();

  std::mutex m;
  std::condition_variable cv;
  size_t pending = 0;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    rapidjson::Document d;
    if (!vl::json::parse_document(d, line) || !d.IsObject() || !d.HasMember("cmd") || !d["cmd"].IsString()) {
      print_line("{\"error\":\"each line must be {\\\"cmd\\\":NAME,\\\"args\\\":{...}}\"}");
      continue;
    }
    std::string name(d["cmd"].GetString(), d["cmd"].GetStringLength());
    std::string args = "{}";
    if (d.HasMember("args")) {
      rapidjson::StringBuffer buf;
      rapidjson::Writer<rapidjson::StringBuffer> w(buf);
      d["args"].Accept(w);
      args.assign(buf.GetString(), buf.GetSize());
    }
    {
      std::lock_guard lock(m);
      ++pending;
    }
    auto quoted = vl::json::quote(name);
    vl::CommandMessage msg{name, args,
                           [quoted, &m, &cv, &pending](vl::Answer a) {
                             print_line("{\"cmd\":" + quoted + (a.ok ? ",\"ok\":" : ",\"err\":") + a.json + "}");
                             std::lock_guard lock(m);
                             --pending;
                             cv.notify_all();
                           },
                           app, state};
    if (!vl::invoke_handler(msg)) {
      print_line("{\"cmd\":" + quoted + ",\"err\":" + vl::json::quote(vl::command_not_found_text(name)) + "}");
      std::lock_guard lock(m);
      --pending;
    }
  }
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return pending == 0; });
  }
  // Exiting mid-write would leave a half-written temporary file in the data folder.
  vl::wait_for_kept(kPendingWritesLimit);
  std::fflush(stdout);
  std::_Exit(app->exit_code);
}
