// The web view's end of `InputOrder`: takes the view's key and button events before the view does, holds
// those that must wait and hands them on, in order, when the page has caught up.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/input_order.hpp"

namespace vl::shell {

class InputGate {
 public:
  // Connects to `view`'s input signals; connect it before anything else that watches them, so a held
  // press is seen by the others when it is handed on. Main thread only, like every member.
  explicit InputGate(WebKitWebView* view);
  ~InputGate();
  InputGate(const InputGate&) = delete;
  InputGate& operator=(const InputGate&) = delete;

  // The page's report of how many keys it received since its document started.
  void page_keys(std::uint64_t seen);

 private:
  static gboolean on_input(GtkWidget*, GdkEvent* e, gpointer self);
  static void on_load(WebKitWebView*, WebKitLoadEvent load, gpointer self);
  static gboolean on_tick(gpointer self);
  void release();
  bool handed_back(const GdkEventKey& k) const;
  void remember(const GdkEventKey& k);

  struct KeyMark {
    guint32 time = 0;
    guint16 code = 0;
    guint state = 0;
    bool set = false;
  };

  WebKitWebView* view_;
  InputOrder order_;
  std::map<std::uint64_t, GdkEvent*> held_;
  std::uint64_t next_id_ = 0;
  // The last key presses handed to the view: one the page leaves unhandled comes back through the window
  // and must not be counted twice.
  std::array<KeyMark, 256> marks_{};
  std::size_t next_mark_ = 0;
  guint tick_ = 0;
  bool replaying_ = false;
  gulong signals_[5] = {};
};

}  // namespace vl::shell
