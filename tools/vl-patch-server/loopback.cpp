#include "loopback.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "connection.hpp"

namespace vlsrv {

void GrowingPool::enqueue(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    // Each idle worker takes one job; a job beyond them gets a worker of its own while there is room.
    if (jobs_.size() > idle_ && threads_.size() < most_) threads_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
}

void GrowingPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The server asks for no more work once it shuts its pool down, so the list of threads is final here.
  for (auto& t : threads_) t.join();
}

void GrowingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (jobs_.empty()) return;  // stopping, and every queued job is done
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

sigset_t block_stop_signals() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
  return s;
}

int serve_on_loopback(httplib::Server& svr, int port, std::string_view tool, sigset_t stop_signals,
                      std::function<void()> on_stop) {
  // An answer's head and body go out in separate writes: held back for the client's acknowledgement, the
  // body of every answer after a connection's first waited for the client's delayed one, 40 ms a request.
  svr.set_tcp_nodelay(true);
  if (port == 0)
    port = svr.bind_to_any_port("127.0.0.1");
  else if (!svr.bind_to_port("127.0.0.1", port))
    port = -1;
  if (port <= 0) {
    fmt::print(stderr, "{}: cannot listen on 127.0.0.1\n", tool);
    return 1;
  }
  widen_listen_backlog(port);
  fmt::print("listening 127.0.0.1:{}\n", port);
  std::fflush(stdout);

  std::thread([&svr, stop_signals, on_stop = std::move(on_stop)] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    on_stop();
    svr.stop();
    // Idle kept-alive connections hold the library's workers for seconds; nothing here needs them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::_Exit(0);
  }).detach();

  svr.listen_after_bind();
  std::_Exit(0);
}

}  // namespace vlsrv
