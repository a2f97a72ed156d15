// The single-instance lock: one running launcher per user, keyed by the application identifier. A later
// start hands its arguments and working folder to the running one over a local socket and then ends.
//
// The lock is a file lock (released by the kernel when the holder dies, so a crash never leaves it taken)
// beside a unix socket, both in $XDG_RUNTIME_DIR or else in a private folder under the temporary folder
// named after the identifier and the user id (in the user's cache folder when another user took that
// name). Only processes of the same user are listened to.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/clock.hpp"

namespace vl::shell {

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Delivers every later start to `on_second` from the default GLib main context (the event loop).
  void listen(std::function<void(SecondStart)> on_second);

 private:
  friend struct LockAccess;
  InstanceLock() = default;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned source_ = 0;
  std::string socket_path_;
  std::function<void(SecondStart)> on_second_;
  std::shared_ptr<Clock> clock_;  // the deadlines of the handing over
};

struct HandedOver {};

// The lock when this is the first start; HandedOver after the running launcher took this start's
// arguments; an error when neither could be done (an unusable folder, a holder that never answers). The
// waits for the other side are kept on `clock`.
std::expected<std::variant<std::unique_ptr<InstanceLock>, HandedOver>, std::string> take_instance_lock(
    std::string_view identifier, const SecondStart& me, std::shared_ptr<Clock> clock = system_clock());

}  // namespace vl::shell
