/*
 * Builds a private X desktop for tests: Xvfb on a display number it picks itself, two RandR
 * monitors on one 3840x1080 screen, openbox with an empty config home, and a panel dock along the
 * top whose strut must show up in the work area. Setup failures end construction early with a
 * reason in problem_ instead of throwing. Foreign windows come from this same executable started
 * again with VL_TEST_XWINDOW, so each is another X client in another process. Queries read EWMH
 * properties through longs; the destructor kills every child and restores DISPLAY.
 */
#include "support/x_desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

// The environment handed on to every spawned child.
extern char** environ;

namespace vl::test {

// Gives "WxH+X+Y": w 300, h 200, x 10, y 20 gives "300x200+10+20".
std::string to_string(const XBox& b) { return fmt::format("{}x{}+{}+{}", b.w, b.h, b.x, b.y); }

namespace {

// Replaces the Xlib default handler, which exits the process on an error, so a request on a window
// already gone is ignored.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

void set_monitor(Display* d, Window root, const char* name, int x, bool primary, RROutput output) {
  // Room for one output only when one is given; the right monitor has none.
  XRRMonitorInfo* m = XRRAllocateMonitor(d, output ? 1 : 0);
  m->name = XInternAtom(d, name, False);
  m->primary = primary;
  m->automatic = False;
  m->x = x;
  m->y = 0;
  // Both monitors are 1920x1080, filling the 3840x1080 screen when placed at x 0 and x 1920.
  m->width = 1920;
  m->height = 1080;
  m->mwidth = 510;
  m->mheight = 287;
  if (output) m->outputs[0] = output;
  XRRSetMonitor(d, root, m);
  XRRFreeMonitors(m);
}

// The other process of XDesktop::open_foreign: this program started again with VL_TEST_XWINDOW set to
// "x y w h title" and a line per property. Tells its window on standard output, then serves it.
[[noreturn]] void run_foreign(const std::string& spec) {
  // The spec's first line is "x y w h title"; each further line is "NAME TYPE value...".
  std::istringstream in(spec);
  std::string line;
  std::getline(in, line);
  std::istringstream head(line);
  int x = 0, y = 0, w = 0, h = 0;
  std::string title;
  head >> x >> y >> w >> h;
  // The title is the rest of the line after the numbers, so it may hold spaces.
  std::getline(head >> std::ws, title);
  Display* d = XOpenDisplay(nullptr);
  if (!d) _exit(3);
  XSetWindowAttributes wa{};
  wa.background_pixel = WhitePixel(d, DefaultScreen(d));
  const Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &wa);
  XStoreName(d, win, title.c_str());
  while (std::getline(in, line)) {
    std::istringstream p(line);
    std::string name, type, v;
    p >> name >> type;
    std::vector<long> values;
    while (p >> v)
      values.push_back(type == "ATOM" ? static_cast<long>(XInternAtom(d, v.c_str(), False)) : std::stol(v));
    XChangeProperty(d, win, XInternAtom(d, name.c_str(), False), type == "ATOM" ? XA_ATOM : XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
  }
  Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  // With WM_DELETE_WINDOW set, a close from the manager arrives as a client message and ends the
  // process with 0.
  XSetWMProtocols(d, win, &del, 1);
  XMapWindow(d, win);
  // The sync makes the window exist on the server before its id reaches the parent.
  XSync(d, False);
  const std::string id = std::to_string(win) + "\n";
  if (write(1, id.data(), id.size()) != static_cast<ssize_t>(id.size())) _exit(4);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == del) _exit(0);
  }
}

// A static initializer runs before main, so a process started with the variable serves its window
// and never runs the tests.
[[maybe_unused]] const bool kForeign = [] {
  if (const char* spec = std::getenv("VL_TEST_XWINDOW")) run_foreign(spec);
  return false;
}();

}  // namespace

pid_t XDesktop::spawn(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp looks the program up on PATH; a failed start gives -1.
  if (posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return -1;
  return pid;
}

XDesktop::XDesktop(const std::vector<std::string>& server_args) {
  // Kept so the destructor can restore or unset DISPLAY.
  if (const char* d = std::getenv("DISPLAY")) old_display_ = d;

  // The server picks a free display number and tells it through the pipe.
  int fds[2];
  if (pipe(fds) != 0) {
    problem_ = "pipe";
    return;
  }
  // Only the read end is close-on-exec; the write end must stay open in Xvfb for -displayfd.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> argv = {
      "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "3840x1080x24", "-nolisten", "tcp", "-noreset"};
  argv.insert(argv.end(), server_args.begin(), server_args.end());
  xvfb_ = spawn(argv);
  // Closing this copy lets the read below see end of file if Xvfb exits without writing a number.
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (xvfb_ < 0 || number.empty()) {
    problem_ = "Xvfb did not start";
    return;
  }
  // Set in this process's environment, so this connection and every later child use the new
  // display.
  setenv("DISPLAY", (":" + number).c_str(), 1);
  XSetErrorHandler(ignore_errors);
  dpy_ = XOpenDisplay(nullptr);
  if (!dpy_) {
    problem_ = "cannot open the test display";
    return;
  }
  Window root = DefaultRootWindow(dpy_);

  // Two monitors side by side; the left one takes over the screen's only output and is the primary.
  XRRScreenResources* res = XRRGetScreenResources(dpy_, root);
  // 0 when the screen reports no output, and then the left monitor gets none.
  const RROutput out = res && res->noutput > 0 ? res->outputs[0] : 0;
  if (res) XRRFreeScreenResources(res);
  set_monitor(dpy_, root, "ESQ", 0, true, out);
  set_monitor(dpy_, root, "DIR", 1920, false, 0);
  XSync(dpy_, False);

  // The window manager with its stock settings, none of the developer's.
  config_dir_ = (std::filesystem::temp_directory_path() / fmt::format("vl-xdesk-{}", getpid())).string();
  std::filesystem::create_directories(config_dir_);
  setenv("XDG_CONFIG_HOME", config_dir_.c_str(), 1);
  // XDG_CONFIG_HOME was set just before, so openbox finds an empty config folder.
  wm_ = spawn({"openbox", "--sm-disable"});
  // The work area is among the last things it sets while starting.
  const bool wm_up = wait_until(
      [&] { return !longs(root, "_NET_SUPPORTING_WM_CHECK").empty() && longs(root, "_NET_WORKAREA").size() >= 4; });
  if (!wm_up) {
    problem_ = "openbox did not take the screen";
    return;
  }

  // A panel along the top of the left monitor: a dock with a strut.
  const bool area_set =
      open_dock(XBox{0, 0, 1920, kPanel}, {0, 0, kPanel, 0, 0, 0, 0, 0, 0, 1919, 0, 0}) && wait_until([&] {
        // Index 1 of the work area is its top; it equals kPanel once the strut (top kPanel, x 0 to
        // 1919, the left monitor only) is honoured.
        auto w = longs(root, "_NET_WORKAREA");
        return w.size() >= 4 && w[1] == static_cast<unsigned long>(kPanel);
      });
  if (!area_set) {
    problem_ = "the work area never left room for the panel:";
    // The reason carries the last work area values read.
    for (auto v : longs(root, "_NET_WORKAREA")) problem_ += fmt::format(" {}", v);
  }
}

XDesktop::Foreign XDesktop::open_foreign(const XBox& where, const std::string& title,
                                         const std::vector<std::string>& props) {
  std::string spec = fmt::format("{} {} {} {} {}\n", where.x, where.y, where.w, where.h, title);
  for (const auto& p : props) spec += p + "\n";
  // /proc/self/exe names this exact test binary, whose static initializer then runs run_foreign.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").native();
  const std::string var = "VL_TEST_XWINDOW=" + spec;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(var.c_str()));
  env.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // In the child, standard output becomes the pipe's write end and the read end is closed.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
  Foreign f;
  const int rc = posix_spawn(&f.pid, self.c_str(), &fa, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return {};
  }
  // Recorded before reading, so the destructor kills the child even when it never reports a
  // window.
  foreign_.push_back(f.pid);
  std::string id;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') id += c;
  close(fds[0]);
  // No id read: the result keeps the pid but no window is set.
  if (id.empty()) return f;
  const Window win = std::stoul(id);

  Window root = DefaultRootWindow(dpy_);
  const auto managed = [&] {
    for (auto w : longs(root, "_NET_CLIENT_LIST"))
      if (w == win) return true;
    return false;
  };
  // A window manager still starting up may miss a map request: the window is then shown straight on the
  // root, unframed. Only such a window is mapped again; one the manager is still taking in is left alone,
  // since an unmap in the middle of that makes the manager let it go.
  const auto missed = [&] {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    // A framed window has the frame as its parent, so a parent equal to the root means the manager
    // has not reparented it.
    if (!XQueryTree(dpy_, win, &r, &parent, &children, &n)) return false;
    if (children) XFree(children);
    return parent == root && viewable(win) && !managed();
  };
  // Up to 15 rounds of 2 s waits, about 30 s, remapping only a missed window between rounds.
  for (int attempt = 0; attempt < 15 && !wait_until(managed, std::chrono::seconds(2)); ++attempt) {
    if (!missed()) continue;
    XUnmapWindow(dpy_, win);
    XMapWindow(dpy_, win);
    XSync(dpy_, False);
  }
  // The window is handed back only once the manager lists it.
  if (managed()) f.window = win;
  return f;
}

Window XDesktop::open_dock(const XBox& where, const std::vector<long>& strut) {
  // Twelve values make a partial strut; any other count is written as a plain strut.
  std::string band = strut.size() == 12 ? "_NET_WM_STRUT_PARTIAL CARDINAL" : "_NET_WM_STRUT CARDINAL";
  for (long v : strut) band += fmt::format(" {}", v);
  return open_foreign(where, "dock", {"_NET_WM_WINDOW_TYPE ATOM _NET_WM_WINDOW_TYPE_DOCK", band}).window;
}

// With WNOHANG, waitpid returns 0 only while the child still runs unreaped.
bool XDesktop::running(pid_t foreign) { return waitpid(foreign, nullptr, WNOHANG) == 0; }

XDesktop::~XDesktop() {
  // The display connection goes first, then foreign clients by SIGKILL, then openbox and Xvfb by
  // SIGTERM in that order, each reaped.
  if (dpy_) XCloseDisplay(dpy_);
  for (pid_t p : foreign_) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  for (pid_t p : {wm_, xvfb_}) {
    if (p <= 0) continue;
    kill(p, SIGTERM);
    waitpid(p, nullptr, 0);
  }
  if (!config_dir_.empty()) std::filesystem::remove_all(config_dir_);
  if (old_display_.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", old_display_.c_str(), 1);
}

std::vector<unsigned long> XDesktop::longs(Window w, const char* prop) const {
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // Reads up to 65536 items and accepts only format-32 data, which Xlib hands back as an array of
  // longs.
  if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, prop, False), 0, 1 << 16, False, AnyPropertyType, &actual, &format,
                         &n, &after, &data) == Success &&
      data && format == 32) {
    auto* v = reinterpret_cast<unsigned long*>(data);
    out.assign(v, v + n);
  }
  if (data) XFree(data);
  return out;
}

Window XDesktop::open_window(int w, int h, const std::string& title, Window transient_for) {
  Window root = DefaultRootWindow(dpy_);
  Window win =
      XCreateSimpleWindow(dpy_, root, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0, 0xFFFFFF);
  XStoreName(dpy_, win, title.c_str());
  // _NET_WM_PID is what window_of matches on.
  long pid = getpid();
  XChangeProperty(dpy_, win, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  if (transient_for) XSetTransientForHint(dpy_, win, transient_for);
  XMapWindow(dpy_, win);
  XSync(dpy_, False);
  // Waits until the window is mapped and framed; the result of the wait is not checked.
  wait_until([&] { return viewable(win) && extents(win).has_value(); });
  return win;
}

std::optional<XBox> XDesktop::extents(Window w) const {
  auto e = longs(w, "_NET_FRAME_EXTENTS");
  if (e.size() < 4) return std::nullopt;
  // The extents come left, right, top, bottom and land in x, y, w, h in that order.
  return XBox{static_cast<int>(e[0]), static_cast<int>(e[1]), static_cast<int>(e[2]), static_cast<int>(e[3])};
}

std::optional<XBox> XDesktop::visible_frame(Window w) const {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy_, w, &a)) return std::nullopt;
  int x = 0, y = 0;
  Window child;
  if (!XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child)) return std::nullopt;
  const XBox e = extents(w).value_or(XBox{});  // x: left, y: right, w: top, h: bottom
  // A 400x300 client at 100,130 with extents left 2, right 2, top 25, bottom 4 gives a frame of
  // 404x329 at 98,105.
  return XBox{x - e.x, y - e.w, a.width + e.x + e.y, a.height + e.w + e.h};
}

bool XDesktop::viewable(Window w) const {
  XWindowAttributes a;
  return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
}

bool XDesktop::hidden(Window w) const {
  const Atom h = XInternAtom(dpy_, "_NET_WM_STATE_HIDDEN", False);
  for (auto a : longs(w, "_NET_WM_STATE"))
    if (a == h) return true;
  return false;
}

Window XDesktop::active() const {
  auto v = longs(DefaultRootWindow(dpy_), "_NET_ACTIVE_WINDOW");
  // 0 when the manager names no active window.
  return v.empty() ? 0 : static_cast<Window>(v.front());
}

void XDesktop::minimize(Window w) {
  // XIconifyWindow asks the window manager to iconify; the sync sends the request at once.
  XIconifyWindow(dpy_, w, DefaultScreen(dpy_));
  XSync(dpy_, False);
}

std::vector<Window> XDesktop::stacking() const {
  std::vector<Window> out;
  // The manager lists these bottom to top, and the order is kept.
  for (auto v : longs(DefaultRootWindow(dpy_), "_NET_CLIENT_LIST_STACKING")) out.push_back(static_cast<Window>(v));
  return out;
}

Window XDesktop::window_of(pid_t pid) const {
  for (auto w : stacking()) {
    auto p = longs(w, "_NET_WM_PID");
    // The first match in stacking order wins, so with several windows of one pid the lowest is
    // returned.
    if (!p.empty() && p.front() == static_cast<unsigned long>(pid)) return w;
  }
  return 0;
}

}  // namespace vl::test
