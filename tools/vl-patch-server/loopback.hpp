// Serving on 127.0.0.1 until told to stop, as the stand-in servers do: a free port announced on standard
// output for whoever started them, SIGTERM or SIGINT to end.
#pragma once

#include <signal.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

namespace vlsrv {

// The servers' workers, started as connections need them up to `most`: a server that answers a handful of
// requests starts a handful of threads, where a fixed pool started them all before the first answer and
// joined them all at the end.
class GrowingPool : public httplib::TaskQueue {
 public:
  explicit GrowingPool(std::size_t most) : most_(most) {}
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  void work();

  const std::size_t most_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Blocks the stop signals in this thread and in every thread it starts later, so that one thread alone
// takes them. Call before any thread is started.
sigset_t block_stop_signals();

// Binds to 127.0.0.1:port (a free port for 0), prints "listening 127.0.0.1:PORT" and serves until a stop
// signal; `on_stop` then wakes whatever answer is held. Ends the process; returns 1 only when it cannot
// listen, said on standard error as "TOOL: cannot listen on 127.0.0.1:PORT: REASON" (the system's words,
// such as "Address already in use").
int serve_on_loopback(httplib::Server& svr, int port, std::string_view tool, sigset_t stop_signals,
                      std::function<void()> on_stop);

}  // namespace vlsrv
