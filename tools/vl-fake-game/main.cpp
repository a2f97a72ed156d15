// vl-fake-game: a stand-in for the game client, so the launcher's whole games road can be run and watched on
// this machine. It is published as the game's executable; the launcher starts it like the real client.
//
// What it received is written, when VL_FAKE_GAME_RECORD names a file, as one JSON object:
//   {"pid":N,"cwd":"…","args":["…",…],"env":{"ZEP_…":"…",…}}
// What it does follows the plan in the file VL_FAKE_GAME_PLAN names. In both names "{}" stands for the value
// of ZEP_JOGO (the account id), so clients of several accounts can follow plans of their own. Without a plan
// it writes "entrou" and waits until it is asked to close or is killed. Plan lines, run in order:
//   wait MS                      wait (window events are served meanwhile)
//   await FILE                   wait until FILE exists ("{}" is the account id; events are served meanwhile)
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
//   signal NUMBER                end by this signal (the Windows build crashes by access violation instead)
//   fault                        crash by access violation (a write to an unmapped address)
//   forever                      wait until asked to close or killed
// The plan ends with "forever" when it has no exit of its own. Codes may be written in hexadecimal ("0x…").
// The plan itself is read in plan.cpp, shared with the Windows build (main_windows.cpp).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plan.hpp"

extern char** environ;

namespace {

namespace fg = vl::fake_game;

std::string env_or(const char* name, const std::string& def = {}) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : def;
}

class LinuxHost final : public fg::Host {
 public:
  void serve_for(long ms) override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
      if (dpy_) {
        while (XPending(dpy_)) {
          XEvent ev;
          XNextEvent(dpy_, &ev);
          if (ev.type == ClientMessage) {
            Atom a = static_cast<Atom>(ev.xclient.data.l[0]);
            if ((ev.xclient.message_type == wm_protocols_ && a == wm_delete_) || ev.xclient.message_type == net_close_)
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
      if (dpy_) {
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        ::poll(&p, 1, wait_ms);
      } else {
        ::usleep(static_cast<useconds_t>(wait_ms) * 1000);
      }
    }
  }

  void open_window(int w, int h, const std::string& title) override {
    if (dpy_) return;
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    int screen = DefaultScreen(dpy_);
    win_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, static_cast<unsigned>(w > 0 ? w : 800),
                               static_cast<unsigned>(h > 0 ? h : 600), 0, BlackPixel(dpy_, screen),
                               WhitePixel(dpy_, screen));
    XStoreName(dpy_, win_, title.empty() ? "Velmora" : title.c_str());
    long pid = ::getpid();
    XChangeProperty(dpy_, win_, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    wm_protocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    wm_delete_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
    net_close_ = XInternAtom(dpy_, "_NET_CLOSE_WINDOW", False);
    XSetWMProtocols(dpy_, win_, &wm_delete_, 1);
    XSelectInput(dpy_, win_, StructureNotifyMask);
    XMapWindow(dpy_, win_);
    XFlush(dpy_);
  }

  [[noreturn]] void end(int64_t code) override { std::exit(static_cast<int>(code)); }

  [[noreturn]] void end_by_signal(int sig) override {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    ::kill(::getpid(), SIGKILL);
    std::abort();
  }

  [[noreturn]] void fault() override {
    ::signal(SIGSEGV, SIG_DFL);
    volatile uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*>(address) = 1;
    std::abort();
  }

 private:
  void on_close_request() {
    if (honour_close) end(close_code);
  }

  Display* dpy_ = nullptr;
  ::Window win_ = 0;
  Atom wm_delete_ = 0, net_close_ = 0, wm_protocols_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string id = env_or("ZEP_JOGO", "avulsa");
  const fg::fs::path cwd = fg::fs::current_path();
  if (std::string path = env_or("VL_FAKE_GAME_RECORD"); !path.empty()) {
    fg::Record r;
    r.pid = static_cast<uint64_t>(::getpid());
    r.cwd = cwd.string();
    r.args.assign(argv, argv + argc);
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (!kv.starts_with("ZEP_")) continue;
      auto eq = kv.find('=');
      r.env.emplace_back(kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1));
    }
    fg::write_whole(fg::with_id(path, id), fg::record_json(r));
  }
  const std::string plan_path = env_or("VL_FAKE_GAME_PLAN");
  const fg::fs::path plan_file = fg::with_id(plan_path, id);
  LinuxHost host;
  fg::run_plan(fg::read_plan(plan_path.empty() ? nullptr : &plan_file), cwd, id, host);
  return 0;
}
