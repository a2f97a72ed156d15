// vl-fake-game: a stand-in for the game client, so the launcher's whole games road can be run and watched on
// this machine. It is published as the game's executable; the launcher starts it like the real client.
//
// What it received is written, when VL_FAKE_GAME_RECORD names a file, as one JSON object:
//   {"pid":N,"cwd":"…","args":["…",…],"env":{"ZEP_…":"…",…}}
// What it does follows the plan in the file VL_FAKE_GAME_PLAN names. In both names "{}" stands for the value
// of ZEP_JOGO (the account id), so clients of several accounts can follow plans of their own. Without a plan
// it writes "entrou" and waits until it is asked to close or is killed. Plan lines, run in order:
//   wait MS                      wait (window events are served meanwhile)
//   status entrou | saiu         write the status file (user/launcher/jogo-<ZEP_JOGO>.txt under the cwd)
//   status jogo NAME LEVEL MAP   in the game with a character
//   status erro CODE [TEXT…]     ended with an error
//   status-hex HEX               write these exact bytes as the status file
//   window W H [TITLE…]          open an X11 window (only when a display can be opened)
//   close honour CODE | ignore   what a close request does (default: honour with exit code 0)
//   crash TEXT…                  log/crash.txt ("\n" in TEXT is a line break)
//   exception TEXT…              log/exception.txt
//   dump NAME BYTES              log/NAME of that many bytes
//   perf BYTES                   log/desempenho.log of that many bytes
//   exit CODE                    end with this code
//   signal NUMBER                end by this signal
//   forever                      wait until asked to close or killed
// The plan ends with "forever" when it has no exit of its own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string env_or(const char* name, const std::string& def = {}) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : def;
}

std::string with_id(std::string pattern, const std::string& id) {
  if (auto at = pattern.find("{}"); at != std::string::npos) pattern.replace(at, 2, id);
  return pattern;
}

std::string json_quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Written whole through a sibling and a rename, so a reader never sees half a file.
void write_whole(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  fs::path tmp = p;
  tmp += ".part";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::rename(tmp, p, ec);
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string rest_of(std::istringstream& in) {
  std::string r;
  std::getline(in, r);
  if (!r.empty() && r[0] == ' ') r.erase(0, 1);
  return r;
}

struct Window {
  Display* dpy = nullptr;
  ::Window win = 0;
  Atom wm_delete = 0, net_close = 0, wm_protocols = 0;
};

class FakeGame {
 public:
  FakeGame(int argc, char** argv) {
    id_ = env_or("ZEP_JOGO", "avulsa");
    for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
    status_path_ = fs::current_path() / "user" / "launcher" / ("jogo-" + id_ + ".txt");
  }

  void record() {
    std::string path = env_or("VL_FAKE_GAME_RECORD");
    if (path.empty()) return;
    std::error_code ec;
    std::string out = "{\"pid\":" + std::to_string(::getpid()) + ",\"cwd\":" + json_quote(fs::current_path(ec).string()) +
                      ",\"args\":[";
    for (size_t i = 0; i < args_.size(); ++i) out += (i ? "," : "") + json_quote(args_[i]);
    out += "],\"env\":{";
    bool first = true;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (!kv.starts_with("ZEP_")) continue;
      auto eq = kv.find('=');
      out += (first ? "" : ",") + json_quote(kv.substr(0, eq)) + ":" + json_quote(kv.substr(eq + 1));
      first = false;
    }
    out += "}}\n";
    write_whole(with_id(path, id_), out);
  }

  int run() {
    std::vector<std::string> plan;
    std::string plan_path = env_or("VL_FAKE_GAME_PLAN");
    if (!plan_path.empty()) {
      std::ifstream f(with_id(plan_path, id_));
      for (std::string line; std::getline(f, line);) plan.push_back(line);
    } else {
      plan = {"status entrou", "forever"};
    }
    for (const auto& line : plan) {
      std::istringstream in(line);
      std::string op;
      if (!(in >> op) || op[0] == '#') continue;
      if (op == "wait") {
        long ms = 0;
        in >> ms;
        serve_for(ms);
      } else if (op == "status") {
        std::string word;
        in >> word;
        if (word == "jogo") {
          std::string name, level, map;
          in >> name >> level >> map;
          write_whole(status_path_, "jogo\n\n\n" + name + "\n" + level + "\n" + map + "\n");
        } else if (word == "erro") {
          std::string code;
          in >> code;
          write_whole(status_path_, "erro\n" + code + "\n" + rest_of(in) + "\n");
        } else {
          write_whole(status_path_, word + "\n");
        }
      } else if (op == "status-hex") {
        std::string hex, bytes;
        in >> hex;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        write_whole(status_path_, bytes);
      } else if (op == "window") {
        int w = 0, h = 0;
        in >> w >> h;
        open_window(w, h, rest_of(in));
      } else if (op == "close") {
        std::string how;
        in >> how;
        honour_close_ = how != "ignore";
        if (honour_close_) in >> close_code_;
      } else if (op == "crash" || op == "exception") {
        write_whole(fs::current_path() / "log" / (op + ".txt"), unescape(rest_of(in)));
      } else if (op == "dump" || op == "perf") {
        std::string name = "desempenho.log";
        if (op == "dump") in >> name;
        size_t n = 0;
        in >> n;
        write_whole(fs::current_path() / "log" / name, std::string(n, 'd'));
      } else if (op == "exit") {
        int code = 0;
        in >> code;
        std::exit(code);
      } else if (op == "signal") {
        int sig = SIGKILL;
        in >> sig;
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        ::kill(::getpid(), SIGKILL);
      } else if (op == "forever") {
        break;
      }
    }
    serve_for(-1);
    return 0;
  }

 private:
  void open_window(int w, int h, const std::string& title) {
    if (win_.dpy) return;
    win_.dpy = XOpenDisplay(nullptr);
    if (!win_.dpy) return;
    Display* d = win_.dpy;
    int screen = DefaultScreen(d);
    win_.win = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(w > 0 ? w : 800),
                                   static_cast<unsigned>(h > 0 ? h : 600), 0, BlackPixel(d, screen),
                                   WhitePixel(d, screen));
    XStoreName(d, win_.win, title.empty() ? "Velmora" : title.c_str());
    long pid = ::getpid();
    XChangeProperty(d, win_.win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    win_.wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    win_.wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    win_.net_close = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
    XSetWMProtocols(d, win_.win, &win_.wm_delete, 1);
    XSelectInput(d, win_.win, StructureNotifyMask);
    XMapWindow(d, win_.win);
    XFlush(d);
  }

  void on_close_request() {
    if (honour_close_) std::exit(close_code_);
  }

  // Serves window events for `ms` milliseconds (for ever when negative).
  void serve_for(long ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
      if (win_.dpy) {
        while (XPending(win_.dpy)) {
          XEvent ev;
          XNextEvent(win_.dpy, &ev);
          if (ev.type == ClientMessage) {
            Atom a = static_cast<Atom>(ev.xclient.data.l[0]);
            if ((ev.xclient.message_type == win_.wm_protocols && a == win_.wm_delete) ||
                ev.xclient.message_type == win_.net_close)
              on_close_request();
          } else if (ev.type == DestroyNotify) {
            on_close_request();
          }
        }
      }
      int wait_ms = 200;
      if (ms >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        wait_ms = static_cast<int>(std::min<long>(left.count(), 200));
      }
      if (win_.dpy) {
        pollfd p{ConnectionNumber(win_.dpy), POLLIN, 0};
        ::poll(&p, 1, wait_ms);
      } else {
        ::usleep(static_cast<useconds_t>(wait_ms) * 1000);
      }
    }
  }

  std::string id_;
  std::vector<std::string> args_;
  fs::path status_path_;
  Window win_;
  bool honour_close_ = true;
  int close_code_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  FakeGame g(argc, argv);
  g.record();
  return g.run();
}
