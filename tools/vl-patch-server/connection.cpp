/*
 * Finds this process's own sockets by walking /proc/self/fd, so the test server can act on sockets
 * the HTTP library owns. It can pick one connection by its ports, widen a listener's backlog, or
 * reset a connection by swapping its descriptor.
 */
#include "connection.hpp"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vlsrv {
namespace {

int port_of(const sockaddr_storage& a) {
  // Ports come back in host order; any other address family, such as a Unix socket, gives -1 and
  // never matches.
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

}  // namespace

namespace {

// Calls `f(fd, local, peer, connected)` for every socket of this process.
template <class F>
void for_each_socket(F f) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::string name = entry.path().filename().string();
    int fd = -1;
    auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), fd);
    // Only entries named wholly by a number are descriptors; the getsockname call below then skips
    // any descriptor that is not a socket.
    if (err != std::errc() || ptr != name.data() + name.size()) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    const bool connected = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0;
    // A true return from f ends the walk early.
    if (f(fd, local, peer, connected)) return;
  }
}

}  // namespace

int find_connection(int local_port, int peer_port) {
  int found = -1;
  for_each_socket([&](int fd, const sockaddr_storage& local, const sockaddr_storage& peer, bool connected) {
    if (connected && port_of(local) == local_port && port_of(peer) == peer_port) found = fd;
    return found >= 0;
  });
  return found;
}

void widen_listen_backlog(int local_port) {
  for_each_socket([&](int fd, const sockaddr_storage& local, const sockaddr_storage&, bool connected) {
    // On a listening socket, listen again only changes the backlog.
    if (!connected && port_of(local) == local_port) listen(fd, SOMAXCONN);
    // Returning false keeps the walk going, so every unconnected socket bound to the port gets the
    // wider backlog, not just the first one found.
    return false;
  });
}

void reset_connection(int fd) {
  if (fd < 0) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int queued = 0;
  // Bytes still in the send queue are polled every 2 ms for at most 2 s; if the ioctl fails, the
  // wait ends at once.
  while (ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  linger l{1, 0};
  // Linger switched on with a zero time makes the close drop the connection with an RST.
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  int fresh = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fresh >= 0) {
    dup2(fresh, fd);  // closes the connection (with the RST) and reuses its number at once
    close(fresh);
  } else {
    // Without a fresh socket, the connection is only shut down in both directions, and the
    // descriptor stays open.
    shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace vlsrv
