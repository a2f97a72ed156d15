#include "loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

namespace {

// The listening socket's one option: an address whose last connections linger closing is taken at once.
// Nothing more: with the port shared between sockets, a second server started on a port in use would share
// its connections with the first instead of failing.
void reuse_address(int fd) {
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Why 127.0.0.1:port cannot be listened on, as the system says it: a socket is bound and set listening there
// the way the server's is. Empty when that works now.
std::string why_not_listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  reuse_address(fd);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(static_cast<uint16_t>(port));
  std::string why;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(fd, SOMAXCONN) != 0)
    why = std::strerror(errno);
  close(fd);
  return why;
}

}  // namespace

int serve_on_loopback(httplib::Server& svr, int port, std::string_view tool, sigset_t stop_signals,
                      std::function<void()> on_stop) {
  // An answer's head and body go out in separate writes: held back for the client's acknowledgement, the
  // body of every answer after a connection's first waited for the client's delayed one, 40 ms a request.
  svr.set_tcp_nodelay(true);
  svr.set_socket_options([](socket_t fd) { reuse_address(fd); });
  const int asked = port;
  if (port == 0)
    port = svr.bind_to_any_port("127.0.0.1");
  else if (!svr.bind_to_port("127.0.0.1", port))
    port = -1;
  if (port <= 0) {
    const std::string why = why_not_listening(asked);
    fmt::print(stderr, "{}: cannot listen on 127.0.0.1:{}{}{}\n", tool, asked, why.empty() ? "" : ": ", why);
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
