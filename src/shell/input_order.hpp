// Keeps a mouse click behind the keys typed before it.
//
// The web view sends the page one key at a time, the next only once the page has handled the one before,
// while mouse buttons travel at once: a click that follows fast typing on a busy machine reaches the page
// before the last keys and lands them in the next field, or sends a form without them. The shell counts the
// key presses it hands to the view; the page reports how many it has received. A button event that comes
// while the page is behind waits, and so does every input event behind it, until the page has caught up.
// A count that never arrives (a key the page never saw) holds nothing for longer than `kInputStall`
// without the page's count moving.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace vl::shell {

inline constexpr std::chrono::milliseconds kInputStall{4000};

enum class InputKind { KeyPress, KeyRelease, ButtonPress, ButtonRelease };

class InputOrder {
 public:
  using Clock = std::chrono::steady_clock;

  // An event for the view; `id` names it for `due`. True: hand it to the view now. False: it waits.
  bool arrive(InputKind kind, std::uint64_t id, Clock::time_point now);
  // The page's count of keys received since its document started; a count above the keys handed over is
  // ignored.
  void page_keys(std::uint64_t seen, Clock::time_point now);
  // A new document: its count starts from nothing, and whatever waited goes on.
  void page_started();
  // The waiting events that may go on now, in the order they came; each is handed to the view at once.
  std::vector<std::uint64_t> due(Clock::time_point now);

  bool waiting() const { return !held_.empty(); }
  std::uint64_t keys_sent() const { return sent_; }

 private:
  struct Held {
    InputKind kind;
    std::uint64_t id;
  };
  bool behind() const { return seen_ < sent_; }
  void handed(InputKind kind);

  std::deque<Held> held_;
  std::uint64_t sent_ = 0;
  std::uint64_t seen_ = 0;
  Clock::time_point last_move_{};  // when the wait began or the page's count last moved
};

}  // namespace vl::shell
