// A subsystem's own state, held by AppState without this layer knowing its type.
#pragma once

#include <memory>
#include <mutex>

namespace vl {

// AppState is built below the subsystems, so it cannot make their states: the subsystem that owns T makes
// it on first use, where T is complete (get() is only instantiated there). A shared_ptr, because its
// deleter is fixed at that point and AppState is destroyed in code that never sees T. Thread-safe. A const
// AppState hands out its states too: like a lock, a state is not part of the value it is held in.
template <class T>
class HeldState {
 public:
  T& get() const {
    std::call_once(made_, [this] { value_ = std::make_shared<T>(); });
    return *value_;
  }

 private:
  mutable std::once_flag made_;
  mutable std::shared_ptr<T> value_;
};

}  // namespace vl
