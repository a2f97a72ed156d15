// Starts a program and reports how long it took until its window showed a drawn page: the first frame,
// read back from the X server, in which the page's part of the window holds at least a given number of
// distinct colours. A window that is mapped but not yet drawn holds one colour (its background); a page
// drawn with its pictures, gradients and antialiased text holds thousands. The frame is read the same
// way whatever drew it, so two programs showing the same page are judged alike.
//
//   paint_watch [--colours N] [--page WxH] [--limit S] [--trace] -- COMMAND [ARGS...]
//
// The page's part is the bottom-left W x H of the window (default 1200x720): the whole window of a
// frameless one, and what lies under the toolbar of a browser whose window is W wide and taller than H
// by its toolbar. The program is started in a process group of its own, and the group is ended once the
// frame is seen (or after --limit seconds, 60 by default, when the command fails). The seconds from the
// start to that frame go to standard output; --trace lists each frame's count on standard error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

std::vector<Window> client_windows(Display* d, Atom list) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    auto* w = reinterpret_cast<unsigned long*>(data);
    out.assign(w, w + count);
  }
  if (data) XFree(data);
  return out;
}

long pid_of(Display* d, Window w, Atom pid_atom) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 1)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

// Distinct colours of the bottom-left w x h of the window, or -1 when it cannot be read (not viewable).
long colours_of(Display* d, Window win, int w, int h, std::vector<uint64_t>& seen, std::vector<uint32_t>& touched) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, win, &a) || a.map_state != IsViewable) return -1;
  const int rw = std::min(w, a.width), rh = std::min(h, a.height);
  if (rw <= 0 || rh <= 0) return -1;
  XImage* img =
      XGetImage(d, win, 0, a.height - rh, static_cast<unsigned>(rw), static_cast<unsigned>(rh), AllPlanes, ZPixmap);
  if (!img) return -1;
  long distinct = 0;
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x) {
      uint32_t p;
      if (img->bits_per_pixel == 32)
        std::memcpy(&p, img->data + static_cast<ptrdiff_t>(y) * img->bytes_per_line + 4 * x, 4);
      else
        p = static_cast<uint32_t>(XGetPixel(img, x, y));
      p &= 0xffffffu;
      uint64_t& word = seen[p >> 6];
      const uint64_t bit = uint64_t{1} << (p & 63);
      if (!(word & bit)) {
        word |= bit;
        touched.push_back(p >> 6);
        ++distinct;
      }
    }
  XDestroyImage(img);
  for (uint32_t i : touched) seen[i] = 0;
  touched.clear();
  return distinct;
}

void end_group(pid_t pid) {
  kill(-pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // The web engine's processes leave with their parent; the next run must not meet them.
  for (int i = 0; i < 1000 && kill(-pid, 0) == 0; ++i) usleep(10'000);
  kill(-pid, SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  long want = 1000;
  int w = 1200, h = 720;
  double limit = 60;
  bool trace = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--colours" && i + 1 < argc)
      want = std::atol(argv[++i]);
    else if (a == "--page" && i + 1 < argc && std::sscanf(argv[i + 1], "%dx%d", &w, &h) == 2)
      ++i;
    else if (a == "--limit" && i + 1 < argc)
      limit = std::atof(argv[++i]);
    else if (a == "--trace")
      trace = true;
    else {
      std::fprintf(stderr, "paint_watch: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (i >= argc || want < 2 || w <= 0 || h <= 0 || limit <= 0) {
    std::fprintf(stderr, "usage: paint_watch [--colours N] [--page WxH] [--limit S] [--trace] -- COMMAND...\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "paint_watch: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  std::vector<uint64_t> seen((1u << 24) / 64, 0);
  std::vector<uint32_t> touched;

  const double t0 = now();
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    setpgid(0, 0);
    execvp(argv[i], argv + i);
    std::perror("paint_watch: exec");
    _exit(127);
  }
  setpgid(pid, pid);

  Window win = 0;
  while (now() - t0 < limit) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "paint_watch: the program ended before its page was drawn\n");
      return 1;
    }
    if (!win)
      for (Window c : client_windows(d, list))
        if (pid_of(d, c, pid_atom) == pid) win = c;
    if (win) {
      const long n = colours_of(d, win, w, h, seen, touched);
      const double t = now() - t0;
      if (trace) std::fprintf(stderr, "%.3f %ld\n", t, n);
      if (n >= want) {
        std::printf("%.3f\n", t);
        std::fflush(stdout);
        end_group(pid);
        XCloseDisplay(d);
        return 0;
      }
    }
    usleep(2000);
  }
  std::fprintf(stderr, "paint_watch: no drawn page within %.0f s\n", limit);
  end_group(pid);
  XCloseDisplay(d);
  return 1;
}
