#include "shell/input_order.hpp"

namespace vl::shell {

void InputOrder::handed(InputKind kind) {
  if (kind == InputKind::KeyPress) ++sent_;
}

bool InputOrder::arrive(InputKind kind, std::uint64_t id, Clock::time_point now) {
  const bool button = kind == InputKind::ButtonPress || kind == InputKind::ButtonRelease;
  if (held_.empty() && !(button && behind())) {
    handed(kind);
    return true;
  }
  if (held_.empty()) last_move_ = now;
  held_.push_back({kind, id});
  return false;
}

void InputOrder::page_keys(std::uint64_t seen, Clock::time_point now) {
  if (seen <= seen_) return;  // an older report overtaken by a newer one
  seen_ = seen;
  last_move_ = now;
  // More than the shell counted: a press it could not tell from one the view handed back; the page knows.
  if (sent_ < seen_) sent_ = seen_;
}

void InputOrder::page_started() {
  sent_ = 0;
  seen_ = 0;
}

std::vector<std::uint64_t> InputOrder::due(Clock::time_point now) {
  std::vector<std::uint64_t> out;
  if (!held_.empty() && behind() && now - last_move_ >= kInputStall) seen_ = sent_;  // a count was lost
  while (!held_.empty()) {
    const Held h = held_.front();
    const bool button = h.kind == InputKind::ButtonPress || h.kind == InputKind::ButtonRelease;
    if (button && behind()) break;
    held_.pop_front();
    handed(h.kind);
    out.push_back(h.id);
  }
  if (!out.empty() && !held_.empty()) last_move_ = now;  // the next click's wait begins
  return out;
}

}  // namespace vl::shell
