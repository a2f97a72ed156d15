// The desktop's windows and monitors, as the launcher arranges, focuses and closes game clients.
//
// Every operation is best effort: without a display to talk to (no X server, or a desktop session that
// offers none), or when a window has gone meanwhile, queries find nothing and changes change nothing.
//
// Not thread-safe: one WindowSystem belongs to one thread at a time; each piece of work (a command, an
// arrangement) opens its own and does all its window calls through it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vl::platform {

using WindowId = uint64_t;

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Rect&) const = default;
};

// How far a window's rectangle reaches beyond the frame the player sees, per side. Negative where the
// rectangle lies inside the visible frame (a window manager's decorations drawn around it).
struct Borders {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const Borders&) const = default;
};

struct DisplayMonitor {
  Rect area;  // the whole monitor
  Rect work;  // the part windows should use: the monitor less the panels and docks on it
  bool primary = false;
};

class WindowSystem {
 public:
  // Connects to the desktop's display; without one the object stays usable and finds nothing.
  WindowSystem();
  ~WindowSystem();
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;

  bool connected() const;

  // The monitors, the primary first, then by increasing left edge (equal keys in the system's order).
  std::vector<DisplayMonitor> monitors();
  // The top-level windows of a process that a player can see or restore (shown or minimised, not owned by
  // another window), from the top of the stacking order down. A window belongs to the process the display
  // server sees behind it, whatever pid the window claims; the claim counts only where the server cannot
  // tell.
  std::vector<WindowId> process_windows(uint32_t pid);
  // The window's own rectangle on the screen, without the window manager's decorations.
  std::optional<Rect> window_rect(WindowId w);
  // The window's rectangle against its visible frame; all 0 when the frame is unknown.
  Borders frame_borders(WindowId w);
  bool minimized(WindowId w);
  // Brings a minimised window back; nothing for any other.
  void restore(WindowId w);
  // Restores the window when minimised, then asks for it to become the active window; answers whether it
  // became the active one.
  bool focus(WindowId w);
  // Moves the window's rectangle (see window_rect) to (left, top) without resizing it and without
  // activating it; with raise it also goes to the top of the stacking order, else its place there stays.
  void move(WindowId w, int32_t left, int32_t top, bool raise);
  // Asks the window to close, as the window manager's close button does.
  void close(WindowId w);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vl::platform
