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
  // More keys than the shell handed over never reached the page: a count from a document that has gone, or
  // one a script made up. Taken as true, it would hold every later click for the whole stall.
  if (seen > sent_) return;
  seen_ = seen;
  last_move_ = now;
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
