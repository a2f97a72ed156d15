#include "support/tcp_ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vl::test {

namespace {

int listen_on_any_port(int backlog, uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, backlog);
  socklen_t len = sizeof a;
  // Only getsockname tells which port the bind to port 0 got.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

CountingListener::CountingListener() {
  fd_ = listen_on_any_port(64, port_);
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop notice stop_ within about that time, which bounds how long
      // the destructor's join waits.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        ++accepted_;
        close(c);
      }
    }
  });
}

CountingListener::~CountingListener() {
  // The flag is set before the join and the socket closed after it, so the thread never polls a
  // closed descriptor.
  stop_ = true;
  thread_.join();
  close(fd_);
}

uint16_t refused_port() {
  uint16_t port = 0;
  // After the close nothing listens on the port, so connections to it are refused until something
  // else binds it.
  int fd = listen_on_any_port(1, port);
  close(fd);
  return port;
}

SilentPort::SilentPort() {
  fd_ = listen_on_any_port(0, port_);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port_);
  // Connections the listener never accepts fill its queue; once one stays unanswered, the queue is full and
  // the system drops every further handshake.
  for (int i = 0; i < 16; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers_.push_back(c);
    pollfd p{c, POLLOUT, 0};
    // A filler that is not writable within 300 ms found the queue full, so the loop stops there,
    // after at most 16 fillers.
    if (poll(&p, 1, 300) == 0) break;
  }
}

SilentPort::~SilentPort() {
  for (int c : fillers_) close(c);
  close(fd_);
}

}  // namespace vl::test
