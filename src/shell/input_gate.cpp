/*
 * Stands between the web view and its key and button events: each goes through InputOrder, and
 * those it holds are kept as copies under a running id. Held events are replayed through the
 * view's own signals when the page reports its key count, when a new document commits, or from a
 * 200 ms timer that runs while anything waits; the replay flag lets them pass unchecked.
 */
#include "shell/input_gate.hpp"

#include <optional>

namespace vl::shell {
namespace {

std::optional<InputKind> kind_of(const GdkEvent* e) {
  switch (e->type) {
    case GDK_KEY_PRESS: return InputKind::KeyPress;
    case GDK_KEY_RELEASE: return InputKind::KeyRelease;
    // Double and triple clicks wait like single presses.
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS: return InputKind::ButtonPress;
    case GDK_BUTTON_RELEASE: return InputKind::ButtonRelease;
    default: return std::nullopt;
  }
}

}  // namespace

InputGate::InputGate(WebKitWebView* view) : view_(WEBKIT_WEB_VIEW(g_object_ref(view))) {
  const char* names[] = {"key-press-event", "key-release-event", "button-press-event", "button-release-event"};
  for (int i = 0; i < 4; ++i) signals_[i] = g_signal_connect(view_, names[i], G_CALLBACK(on_input), this);
  signals_[4] = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
}

InputGate::~InputGate() {
  // The timer goes first, so on_tick never runs on a destroyed gate; held copies are freed without
  // being sent.
  if (tick_) g_source_remove(tick_);
  for (auto& [id, e] : held_) gdk_event_free(e);
  for (gulong s : signals_) g_signal_handler_disconnect(view_, s);
  g_object_unref(view_);
}

bool InputGate::handed_back(const GdkEventKey& k) const {
  for (const KeyMark& m : marks_)
    if (m.set && m.time == k.time && m.code == k.hardware_keycode && m.state == k.state) return true;
  return false;
}

void InputGate::remember(const GdkEventKey& k) {
  marks_[next_mark_] = KeyMark{k.time, k.hardware_keycode, k.state, true};
  // The marks form a ring: the 257th press overwrites slot 0.
  next_mark_ = (next_mark_ + 1) % marks_.size();
}

gboolean InputGate::on_input(GtkWidget*, GdkEvent* e, gpointer self) {
  auto* g = static_cast<InputGate*>(self);
  auto kind = kind_of(e);
  if (g->replaying_ || !kind) return GDK_EVENT_PROPAGATE;
  if (*kind == InputKind::KeyPress) {
    if (g->handed_back(e->key)) return GDK_EVENT_PROPAGATE;
  }
  const std::uint64_t id = g->next_id_++;
  if (g->order_.arrive(*kind, id, InputOrder::Clock::now())) {
    if (*kind == InputKind::KeyPress) g->remember(e->key);
    return GDK_EVENT_PROPAGATE;
  }
  g->held_.emplace(id, gdk_event_copy(e));
  if (!g->tick_) g->tick_ = g_timeout_add(200, on_tick, g);
  return GDK_EVENT_STOP;
}

void InputGate::page_keys(std::uint64_t seen) {
  order_.page_keys(seen, InputOrder::Clock::now());
  release();
}

void InputGate::on_load(WebKitWebView*, WebKitLoadEvent load, gpointer self) {
  if (load != WEBKIT_LOAD_COMMITTED) return;
  auto* g = static_cast<InputGate*>(self);
  g->order_.page_started();
  g->release();
}

gboolean InputGate::on_tick(gpointer self) {
  auto* g = static_cast<InputGate*>(self);
  g->release();
  // The timer runs only while events wait; clearing tick_ lets on_input start a new one.
  if (g->order_.waiting()) return G_SOURCE_CONTINUE;
  g->tick_ = 0;
  return G_SOURCE_REMOVE;
}

// Each event goes to the view as if it had just come: through the view's own signal, past this gate.
void InputGate::release() {
  for (std::uint64_t id : order_.due(InputOrder::Clock::now())) {
    auto it = held_.find(id);
    if (it == held_.end()) continue;
    GdkEvent* e = it->second;
    held_.erase(it);
    // Marked before the replay, so a press the page leaves unhandled, coming back through the
    // window, is recognised and not counted again.
    if (e->type == GDK_KEY_PRESS) remember(e->key);
    replaying_ = true;
    gtk_widget_event(GTK_WIDGET(view_), e);
    replaying_ = false;
    gdk_event_free(e);
  }
}

}  // namespace vl::shell
