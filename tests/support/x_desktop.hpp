// A desktop of the test's own: an X server with one 3840 x 1080 screen split into two monitors (the left
// one primary), a window manager that draws frames and keeps the work area, and a 40-px panel along the
// top of the left monitor. DISPLAY points at it for the rest of the process.
#pragma once

#include "support/wait.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace vl::test {

// Polls every 20 ms until the condition holds or the limit passes; answers the last result.

struct XBox {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const XBox&) const = default;
};
std::string to_string(const XBox& b);

class XDesktop {
 public:
  static constexpr int kPanel = 40;

  // `server_args`: more options for the X server (such as "-extension", "NAME" to leave one out).
  explicit XDesktop(const std::vector<std::string>& server_args = {});
  ~XDesktop();
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  // Empty when the desktop is up; else what went wrong.
  const std::string& problem() const { return problem_; }
  Display* dpy() const { return dpy_; }

  // A top-level window of this process (by _NET_WM_PID) with a client area of w x h, shown and framed.
  Window open_window(int w, int h, const std::string& title, Window transient_for = 0);
  // A window of another process (this program started again), as a panel or another program's window
  // is. `props` are set on it before it is shown, one a line: "NAME CARDINAL n…" or "NAME ATOM name…".
  // It ends when asked to close, else with the desktop. Answers once the window manager manages it (a
  // window of 0 if it never does).
  struct Foreign {
    pid_t pid = -1;
    Window window = 0;
  };
  Foreign open_foreign(const XBox& where, const std::string& title, const std::vector<std::string>& props);
  // A dock at `where` that keeps a band of the screen: 12 values for _NET_WM_STRUT_PARTIAL, 4 for
  // _NET_WM_STRUT; its own process's, as a desktop's panel is.
  Window open_dock(const XBox& where, const std::vector<long>& strut);
  // Whether a process started by open_foreign still runs.
  bool running(pid_t foreign);
  // What the player sees of the window: its client area grown by the frame the window manager drew.
  std::optional<XBox> visible_frame(Window w) const;
  // Frame extents as the window manager set them: left, right, top, bottom.
  std::optional<XBox> extents(Window w) const;
  bool viewable(Window w) const;
  bool hidden(Window w) const;
  Window active() const;
  void minimize(Window w);
  // The windows of the stacking order, bottom to top, as the window manager lists them.
  std::vector<Window> stacking() const;
  // The managed window that carries this process id; 0 when there is none.
  Window window_of(pid_t pid) const;

 private:
  std::vector<unsigned long> longs(Window w, const char* prop) const;
  pid_t spawn(const std::vector<std::string>& argv);

  std::string problem_;
  pid_t xvfb_ = -1;
  std::vector<pid_t> foreign_;
  pid_t wm_ = -1;
  std::string old_display_;
  std::string config_dir_;
  Display* dpy_ = nullptr;
};

}  // namespace vl::test
