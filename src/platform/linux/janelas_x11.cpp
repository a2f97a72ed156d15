// Windows and monitors on X11: the window manager's standard hints (EWMH) for the list of clients, their
// frames, activation, moves and closing; XRandR for the monitors; the server's resource extension (XRes)
// for which process made a window.
//
// How the rectangles map: a window's rectangle is its client window's own rectangle on the root, without
// the window manager's decorations. Those are drawn around it and are all visible, so the frame the player
// sees is the rectangle grown by _NET_FRAME_EXTENTS, and the borders (rectangle against visible frame) are
// the extents negated. With no window manager there are no frames and the borders are 0.
#include "platform/janelas.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xrandr.h>
// The extension hooks; the header defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace vl::platform {

namespace {

// Xlib's error handler is one for the whole process and its default ends the process. Errors on our own
// connections (a window that went away while we looked at it) are expected and only make a call fail;
// errors on anyone else's connection go to the handler that was there before.
std::mutex g_displays_lock;
std::set<Display*> g_displays;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
  XErrorHandler previous;
  {
    std::lock_guard lock(g_displays_lock);
    if (g_displays.contains(d)) return 0;
    previous = g_previous_handler;
  }
  return previous ? previous(d, e) : 0;
}

// A lost server must not end the launcher: the connection just stops answering.
void on_io_exit(Display*, void*) {}

// The process-wide handler above is not always the one in place: the toolkit swaps its own in from the main
// thread for moments at a time, and that one ends the process on an error from a connection it does not
// know. Each of our connections therefore also claims its own errors through a hook of its own, which Xlib
// asks first for every error it reads while waiting for a reply. So requests that can fail on a window
// that went away are followed by XSync (a reply waited for), never by a bare flush.
int claim_error(Display*, xError*, XExtCodes*, int* ret_code) {
  *ret_code = 0;
  return 1;
}

Display* open_display() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  XSetIOErrorExitHandler(d, on_io_exit, nullptr);
  if (XExtCodes* codes = XAddExtension(d)) XESetError(d, codes->extension, claim_error);
  std::lock_guard lock(g_displays_lock);
  // Put ours back in front should a toolkit have installed its own since, keeping that one for the rest.
  if (XErrorHandler before = XSetErrorHandler(on_x_error); before != on_x_error) g_previous_handler = before;
  g_displays.insert(d);
  return d;
}

void close_display(Display* d) {
  {
    std::lock_guard lock(g_displays_lock);
    g_displays.erase(d);
  }
  XCloseDisplay(d);
}

constexpr long kSourcePager = 2;  // requests on behalf of the user, as a pager or task bar makes them
constexpr long kWmStateNormal = 1;
constexpr long kWmStateIconic = 3;
constexpr auto kFocusLimit = std::chrono::seconds(2);

enum AtomIndex {
  NET_SUPPORTED,
  NET_SUPPORTING_WM_CHECK,
  NET_CLIENT_LIST,
  NET_CLIENT_LIST_STACKING,
  NET_WM_PID,
  NET_WM_STATE,
  NET_WM_STATE_HIDDEN,
  NET_ACTIVE_WINDOW,
  NET_CLOSE_WINDOW,
  NET_MOVERESIZE_WINDOW,
  NET_RESTACK_WINDOW,
  NET_FRAME_EXTENTS,
  NET_WORKAREA,
  NET_CURRENT_DESKTOP,
  NET_WM_DESKTOP,
  NET_WM_STRUT,
  NET_WM_STRUT_PARTIAL,
  WM_STATE,
  WM_PROTOCOLS,
  WM_DELETE_WINDOW,
  ATOM_COUNT
};

const char* const kAtomNames[ATOM_COUNT] = {
    "_NET_SUPPORTED",        "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST",      "_NET_CLIENT_LIST_STACKING",
    "_NET_WM_PID",           "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",  "_NET_ACTIVE_WINDOW",
    "_NET_CLOSE_WINDOW",     "_NET_MOVERESIZE_WINDOW",
    "_NET_RESTACK_WINDOW",   "_NET_FRAME_EXTENTS",
    "_NET_WORKAREA",         "_NET_CURRENT_DESKTOP",
    "_NET_WM_DESKTOP",       "_NET_WM_STRUT",
    "_NET_WM_STRUT_PARTIAL", "WM_STATE",
    "WM_PROTOCOLS",          "WM_DELETE_WINDOW",
};

Rect intersect(const Rect& a, const Rect& b) {
  const int64_t l = std::max<int64_t>(a.left, b.left), t = std::max<int64_t>(a.top, b.top);
  const int64_t r = std::min<int64_t>(int64_t{a.left} + a.width, int64_t{b.left} + b.width);
  const int64_t bo = std::min<int64_t>(int64_t{a.top} + a.height, int64_t{b.top} + b.height);
  if (r <= l || bo <= t) return {};
  return Rect{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r - l),
              static_cast<int32_t>(bo - t)};
}

}  // namespace

struct WindowSystem::Impl {
  Display* dpy = nullptr;
  Window root = 0;
  Atom atoms[ATOM_COUNT] = {};
  bool wm = false;              // a window manager that follows the standard hints runs
  bool xres = false;            // the server says which process is behind each connection
  std::vector<Atom> supported;  // what it says it supports

  Atom atom(AtomIndex i) const { return atoms[i]; }
  bool supports(AtomIndex i) const {
    return wm && std::find(supported.begin(), supported.end(), atoms[i]) != supported.end();
  }

  // A property of 32-bit items (CARDINAL, WINDOW, ATOM, …) as longs; empty when absent or of another form.
  std::vector<unsigned long> longs(Window w, Atom prop, Atom type = AnyPropertyType) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(dpy, w, prop, 0, 1L << 20, False, type, &actual, &format, &count, &after, &data) != Success)
      return out;
    if (data && format == 32) {
      const auto* v = reinterpret_cast<const unsigned long*>(data);
      out.assign(v, v + count);
    }
    if (data) XFree(data);
    return out;
  }

  std::optional<unsigned long> one(Window w, Atom prop, Atom type = AnyPropertyType) const {
    auto v = longs(w, prop, type);
    if (v.empty()) return std::nullopt;
    return v.front();
  }

  void detect_wm() {
    auto check = one(root, atom(NET_SUPPORTING_WM_CHECK), XA_WINDOW);
    if (!check || *check == 0) return;
    // A check window left behind by a window manager that has gone does not point at itself any more.
    auto self = one(static_cast<Window>(*check), atom(NET_SUPPORTING_WM_CHECK), XA_WINDOW);
    if (!self || *self != *check) return;
    wm = true;
    for (auto a : longs(root, atom(NET_SUPPORTED), XA_ATOM)) supported.push_back(static_cast<Atom>(a));
  }

  void send_to_root(Window w, AtomIndex type, std::initializer_list<long> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    int i = 0;
    for (long v : data) e.xclient.data.l[i++] = v;
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(dpy, False);
  }

  // The top-level client windows, from the top of the stacking order down.
  std::vector<Window> clients() const {
    std::vector<Window> out;
    if (wm) {
      auto list = longs(root, atom(NET_CLIENT_LIST_STACKING), XA_WINDOW);  // bottom to top
      if (!list.empty()) {
        for (auto it = list.rbegin(); it != list.rend(); ++it) out.push_back(static_cast<Window>(*it));
        return out;
      }
      for (auto v : longs(root, atom(NET_CLIENT_LIST), XA_WINDOW)) out.push_back(static_cast<Window>(v));
      if (!out.empty()) return out;
    }
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, root, &r, &parent, &children, &n)) return out;
    for (unsigned int i = n; i-- > 0;) {  // the tree lists bottom to top
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, children[i], &a) && !a.override_redirect) out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
  }

  std::optional<long> wm_state(Window w) const {
    auto v = longs(w, atom(WM_STATE), atom(WM_STATE));
    if (v.empty()) return std::nullopt;
    return static_cast<long>(v.front());
  }

  // Shown, or minimised, or on another desktop: what a player can bring back. Withdrawn windows are not.
  bool visible(Window w) const {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) return false;
    if (a.map_state == IsViewable) return true;
    auto st = wm_state(w);
    return wm && st && (*st == kWmStateNormal || *st == kWmStateIconic);
  }

  bool hidden(Window w) const {
    for (auto a : longs(w, atom(NET_WM_STATE), XA_ATOM))
      if (a == atom(NET_WM_STATE_HIDDEN)) return true;
    auto st = wm_state(w);
    return st && *st == kWmStateIconic;
  }

  std::optional<Window> active() const {
    auto v = one(root, atom(NET_ACTIVE_WINDOW), XA_WINDOW);
    if (!v) return std::nullopt;
    return static_cast<Window>(*v);
  }

  // The connections to the server with the process behind each, as the server itself knows it (from the
  // local socket's peer), never as a window declares it. None when the server cannot answer in terms of
  // this machine's processes.
  struct Connection {
    XID base = 0, mask = 0;
    pid_t pid = -1;  // -1: the server cannot tell (a connection over the network)
  };
  std::optional<std::vector<Connection>> connections() const {
    if (!xres) return std::nullopt;
    int n = 0;
    XResClient* list = nullptr;
    if (!XResQueryClients(dpy, &n, &list)) return std::nullopt;
    std::vector<Connection> out;
    for (int i = 0; i < n; ++i) out.push_back(Connection{list[i].resource_base, list[i].resource_mask, -1});
    if (list) XFree(list);

    XResClientIdSpec all{0, XRES_CLIENT_ID_PID_MASK};  // client 0: every connection
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(dpy, 1, &all, &count, &ids) != Success) return std::nullopt;  // Success is 0 here
    for (long i = 0; i < count; ++i) {
      if (XResGetClientIdType(&ids[i]) != XRES_CLIENT_ID_PID) continue;
      for (auto& c : out)
        if (c.base == ids[i].spec.client) c.pid = XResGetClientPid(&ids[i]);
    }
    XResClientIdsDestroy(count, ids);
    // The server's pids are of its own machine and pid namespace. Where it does not see this process under
    // our own pid (a connection from another machine, or from a sandbox with its own namespace), they name
    // no process here.
    const XID mine = XAllocID(dpy);
    auto self = std::find_if(out.begin(), out.end(), [&](const Connection& c) { return (mine & ~c.mask) == c.base; });
    if (self == out.end() || self->pid != getpid()) return std::nullopt;
    return out;
  }

  // The process a window belongs to: the one behind the connection that made it; the pid the window
  // declares (_NET_WM_PID) only where the server cannot tell. None for a window whose maker has gone.
  std::optional<uint32_t> owner(Window w, const std::optional<std::vector<Connection>>& conns) const {
    if (conns) {
      auto c = std::find_if(conns->begin(), conns->end(), [&](const Connection& c) { return (w & ~c.mask) == c.base; });
      if (c == conns->end()) return std::nullopt;
      if (c->pid > 0) return static_cast<uint32_t>(c->pid);
    }
    auto p = one(w, atom(NET_WM_PID), XA_CARDINAL);
    if (!p) return std::nullopt;
    return static_cast<uint32_t>(*p);
  }

  size_t current_desktop() const { return one(root, atom(NET_CURRENT_DESKTOP), XA_CARDINAL).value_or(0); }

  // The part of each monitor that windows should use. Panels and docks keep bands along the screen's edges
  // for themselves, and a band shrinks only the monitors it touches: a panel on one monitor leaves the
  // others whole. The desktop-wide _NET_WORKAREA cannot say that (it is one rectangle for every monitor), so
  // it serves only where neither the window manager's per-monitor areas nor any band can be read.
  void fit_work_areas(std::vector<DisplayMonitor>& ms) const {
    if (wm && per_monitor_areas(ms)) return;
    if (wm && strut_areas(ms)) return;
    const auto wa = longs(root, atom(NET_WORKAREA), XA_CARDINAL);
    const size_t desk = current_desktop();
    const size_t at = (desk + 1) * 4 <= wa.size() ? desk * 4 : 0;
    if (wa.size() < at + 4) return;
    const Rect work{static_cast<int32_t>(wa[at]), static_cast<int32_t>(wa[at + 1]), static_cast<int32_t>(wa[at + 2]),
                    static_cast<int32_t>(wa[at + 3])};
    for (auto& m : ms)
      if (const Rect r = intersect(m.area, work); r.width > 0) m.work = r;
  }

  // GTK-aware window managers publish a work rectangle per monitor and desktop (_GTK_WORKAREAS_D<n>): each
  // monitor takes the one that covers most of it.
  bool per_monitor_areas(std::vector<DisplayMonitor>& ms) const {
    const std::string name = "_GTK_WORKAREAS_D" + std::to_string(current_desktop());
    const Atom prop = XInternAtom(dpy, name.c_str(), True);
    if (prop == None) return false;
    const auto v = longs(root, prop, XA_CARDINAL);
    if (v.size() < 4) return false;
    for (auto& m : ms) {
      Rect best;
      int64_t best_area = 0;
      for (size_t i = 0; i + 4 <= v.size(); i += 4) {
        const Rect r = intersect(m.area, Rect{static_cast<int32_t>(v[i]), static_cast<int32_t>(v[i + 1]),
                                              static_cast<int32_t>(v[i + 2]), static_cast<int32_t>(v[i + 3])});
        const int64_t a = int64_t{r.width} * r.height;
        if (a > best_area) {
          best = r;
          best_area = a;
        }
      }
      if (best_area > 0) m.work = best;
    }
    return true;
  }

  // The bands the managed windows on this desktop keep (_NET_WM_STRUT_PARTIAL, else the full-length
  // _NET_WM_STRUT), each monitor shrunk by those that reach into it. False when no window keeps any.
  bool strut_areas(std::vector<DisplayMonitor>& ms) const {
    Window r = 0;
    int x = 0, y = 0;
    unsigned int sw = 0, sh = 0, border = 0, depth = 0;
    if (!XGetGeometry(dpy, root, &r, &x, &y, &sw, &sh, &border, &depth)) return false;
    const int64_t W = sw, H = sh;
    const unsigned long desk = current_desktop();
    constexpr unsigned long kLow32 = 0xFFFFFFFFul;  // Xlib hands 32-bit items over as longs, sign and all

    bool any = false;
    for (auto v : longs(root, atom(NET_CLIENT_LIST), XA_WINDOW)) {
      const auto w = static_cast<Window>(v);
      if (auto d = one(w, atom(NET_WM_DESKTOP), XA_CARDINAL); d && (*d & kLow32) != desk && (*d & kLow32) != kLow32)
        continue;
      auto s = longs(w, atom(NET_WM_STRUT_PARTIAL), XA_CARDINAL);
      if (s.size() >= 12) {
        s.resize(12);
      } else {
        s = longs(w, atom(NET_WM_STRUT), XA_CARDINAL);
        if (s.size() < 4) continue;
        s.resize(4);
        // Full length: each band runs along its whole edge.
        s.insert(s.end(), {0, static_cast<unsigned long>(H - 1), 0, static_cast<unsigned long>(H - 1), 0,
                           static_cast<unsigned long>(W - 1), 0, static_cast<unsigned long>(W - 1)});
      }
      // A band deeper or longer than the screen ends at its edge.
      const auto clamp = [](unsigned long n, int64_t hi) { return std::min<int64_t>(n & kLow32, hi); };
      const int64_t left = clamp(s[0], W), right = clamp(s[1], W), top = clamp(s[2], H), bottom = clamp(s[3], H);
      // Each band as a rectangle on the screen: [x0, x1) x [y0, y1).
      struct Band {
        int64_t depth, x0, y0, x1, y1;
        int side;  // 0 left, 1 right, 2 top, 3 bottom
      };
      const Band bands[4] = {
          {left, 0, clamp(s[4], H), left, clamp(s[5], H) + 1, 0},
          {right, W - right, clamp(s[6], H), W, clamp(s[7], H) + 1, 1},
          {top, clamp(s[8], W), 0, clamp(s[9], W) + 1, top, 2},
          {bottom, clamp(s[10], W), H - bottom, clamp(s[11], W) + 1, H, 3},
      };
      for (const Band& b : bands) {
        if (b.depth <= 0 || b.x1 <= b.x0 || b.y1 <= b.y0) continue;
        any = true;
        for (auto& m : ms) {
          const int64_t ml = m.area.left, mt = m.area.top, mr = ml + m.area.width, mb = mt + m.area.height;
          if (b.x1 <= ml || b.x0 >= mr || b.y1 <= mt || b.y0 >= mb) continue;  // not on this monitor
          int64_t wl = m.work.left, wt = m.work.top, wr = wl + m.work.width, wb = wt + m.work.height;
          switch (b.side) {
            case 0: wl = std::max(wl, b.x1); break;
            case 1: wr = std::min(wr, b.x0); break;
            case 2: wt = std::max(wt, b.y1); break;
            default: wb = std::min(wb, b.y0); break;
          }
          // A band that would leave the monitor no room at all is not honoured.
          if (wr > wl && wb > wt)
            m.work = Rect{static_cast<int32_t>(wl), static_cast<int32_t>(wt), static_cast<int32_t>(wr - wl),
                          static_cast<int32_t>(wb - wt)};
        }
      }
    }
    return any;
  }
};

WindowSystem::WindowSystem() : impl_(std::make_unique<Impl>()) {
  Display* d = open_display();
  if (!d) return;
  impl_->dpy = d;
  impl_->root = DefaultRootWindow(d);
  XInternAtoms(d, const_cast<char**>(kAtomNames), ATOM_COUNT, False, impl_->atoms);
  impl_->detect_wm();
  int ev = 0, err = 0, major = 0, minor = 0;
  impl_->xres = XResQueryExtension(d, &ev, &err) && XResQueryVersion(d, &major, &minor) &&
                (major > 1 || (major == 1 && minor >= 2));
}

WindowSystem::~WindowSystem() {
  if (!impl_->dpy) return;
  XSync(impl_->dpy, False);
  close_display(impl_->dpy);
}

bool WindowSystem::connected() const { return impl_->dpy != nullptr; }

std::vector<DisplayMonitor> WindowSystem::monitors() {
  std::vector<DisplayMonitor> out;
  Display* d = impl_->dpy;
  if (!d) return out;

  int ev = 0, err = 0, major = 0, minor = 0;
  if (XRRQueryExtension(d, &ev, &err) && XRRQueryVersion(d, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int n = 0;
    if (XRRMonitorInfo* mi = XRRGetMonitors(d, impl_->root, True, &n)) {
      for (int i = 0; i < n; ++i) {
        if (mi[i].width <= 0 || mi[i].height <= 0) continue;
        out.push_back(DisplayMonitor{Rect{mi[i].x, mi[i].y, mi[i].width, mi[i].height}, {}, mi[i].primary != 0});
      }
      XRRFreeMonitors(mi);
    }
  }
  if (out.empty()) {  // no monitor objects: the screen is the one monitor
    const int s = DefaultScreen(d);
    out.push_back(DisplayMonitor{Rect{0, 0, DisplayWidth(d, s), DisplayHeight(d, s)}, {}, true});
  }
  // The primary monitor is the one the desktop starts from; when none is named, the one at the origin.
  if (std::none_of(out.begin(), out.end(), [](const auto& m) { return m.primary; })) {
    for (auto& m : out) {
      if (m.area.left <= 0 && m.area.top <= 0 && m.area.left + m.area.width > 0 && m.area.top + m.area.height > 0) {
        m.primary = true;
        break;
      }
    }
  }

  for (auto& m : out) m.work = m.area;
  impl_->fit_work_areas(out);

  std::stable_sort(out.begin(), out.end(), [](const DisplayMonitor& a, const DisplayMonitor& b) {
    if (a.primary != b.primary) return a.primary;
    return a.area.left < b.area.left;
  });
  return out;
}

std::vector<WindowId> WindowSystem::process_windows(uint32_t pid) {
  std::vector<WindowId> out;
  if (!impl_->dpy) return out;
  const auto windows = impl_->clients();
  // Asked after the windows were listed: the connection behind each listed window is there to be seen.
  const auto conns = impl_->connections();
  for (Window w : windows) {
    if (impl_->owner(w, conns) != pid) continue;
    Window owner = 0;
    if (XGetTransientForHint(impl_->dpy, w, &owner)) continue;
    if (!impl_->visible(w)) continue;
    out.push_back(w);
  }
  return out;
}

std::optional<Rect> WindowSystem::window_rect(WindowId id) {
  Display* d = impl_->dpy;
  if (!d || id == 0) return std::nullopt;
  const auto w = static_cast<Window>(id);
  Window r = 0, child = 0;
  int x = 0, y = 0, rx = 0, ry = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(d, w, &r, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
  if (!XTranslateCoordinates(d, w, impl_->root, 0, 0, &rx, &ry, &child)) return std::nullopt;
  return Rect{rx, ry, static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

Borders WindowSystem::frame_borders(WindowId id) {
  if (!impl_->dpy || !impl_->wm) return {};
  auto e =
      impl_->longs(static_cast<Window>(id), impl_->atom(NET_FRAME_EXTENTS), XA_CARDINAL);  // left, right, top, bottom
  if (e.size() < 4) return {};
  return Borders{-static_cast<int32_t>(e[0]), -static_cast<int32_t>(e[2]), -static_cast<int32_t>(e[1]),
                 -static_cast<int32_t>(e[3])};
}

bool WindowSystem::minimized(WindowId id) { return impl_->dpy && impl_->hidden(static_cast<Window>(id)); }

void WindowSystem::restore(WindowId id) {
  if (!impl_->dpy || !minimized(id)) return;
  // Mapping an iconic window asks its window manager to bring it back to the normal state.
  XMapWindow(impl_->dpy, static_cast<Window>(id));
  XSync(impl_->dpy, False);
}

bool WindowSystem::focus(WindowId id) {
  Display* d = impl_->dpy;
  if (!d || id == 0) return false;
  const auto w = static_cast<Window>(id);
  restore(id);
  if (impl_->supports(NET_ACTIVE_WINDOW)) {
    impl_->send_to_root(w, NET_ACTIVE_WINDOW, {kSourcePager, CurrentTime, 0});
    // The window manager answers in its own time; the root's property says when it has. Real time: the
    // platform sits below the launcher's clock.
    const auto limit = std::chrono::steady_clock::now() + kFocusLimit;
    for (;;) {
      XSync(d, False);
      if (impl_->active() == w) return true;
      if (std::chrono::steady_clock::now() >= limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // No window manager to ask: raise it and give it the keyboard ourselves.
  XMapRaised(d, w);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  Window f = 0;
  int revert = 0;
  XGetInputFocus(d, &f, &revert);
  return f == w;
}

void WindowSystem::move(WindowId id, int32_t left, int32_t top, bool raise) {
  Display* d = impl_->dpy;
  if (!d || id == 0) return;
  const auto w = static_cast<Window>(id);
  // The window manager places frames: ask for the frame's corner, which lies the borders away from the
  // rectangle's (the reference point of the usual north-west gravity).
  const Borders b = frame_borders(id);
  const long fx = static_cast<long>(left) + b.left, fy = static_cast<long>(top) + b.top;
  if (impl_->supports(NET_MOVERESIZE_WINDOW)) {
    const long flags = NorthWestGravity | (1L << 8) | (1L << 9) | (kSourcePager << 12);
    impl_->send_to_root(w, NET_MOVERESIZE_WINDOW, {flags, fx, fy, 0, 0});
  } else {
    XMoveWindow(d, w, static_cast<int>(fx), static_cast<int>(fy));
  }
  if (raise) {
    if (impl_->supports(NET_RESTACK_WINDOW))
      impl_->send_to_root(w, NET_RESTACK_WINDOW, {kSourcePager, 0, Above});
    else
      XRaiseWindow(d, w);
  }
  XSync(d, False);
}

void WindowSystem::close(WindowId id) {
  Display* d = impl_->dpy;
  if (!d || id == 0) return;
  const auto w = static_cast<Window>(id);
  if (impl_->supports(NET_CLOSE_WINDOW)) {
    impl_->send_to_root(w, NET_CLOSE_WINDOW, {CurrentTime, kSourcePager});
    return;
  }
  // No window manager to ask: the window's own close request, when it takes one.
  for (auto p : impl_->longs(w, impl_->atom(WM_PROTOCOLS), XA_ATOM)) {
    if (p != impl_->atom(WM_DELETE_WINDOW)) continue;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = impl_->atom(WM_PROTOCOLS);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(impl_->atom(WM_DELETE_WINDOW));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
    return;
  }
}

}  // namespace vl::platform
