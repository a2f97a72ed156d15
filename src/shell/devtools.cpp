/*
 * Opens WebKit's remote inspector on a port named in VL_DEVTOOLS_PORT. serve_inspector picks a
 * free loopback port for WebKit's own inspector server, names it in WEBKIT_INSPECTOR_HTTP_SERVER
 * and starts a detached thread. That thread polls until this process listens on the port and the
 * server lists the page. Only then does the main thread open the public port, and each connection
 * to it is forwarded to the inner one.
 */
#include "shell/devtools.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib.h>

#include "shell/main_thread.hpp"
#include "util/text.hpp"

namespace vl::shell {
namespace {

using namespace std::chrono_literals;

// How long WebKit's inspector gets to list the page: a slow machine loads the page slowly.
constexpr auto kReadyLimit = 300s;
constexpr auto kReadyPoll = 100ms;
constexpr size_t kPageLimit = 1 << 20;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Binding to port 0 lets the kernel choose. The socket is closed right away, so the port is free
// only at that moment, which we_listen_on checks later.
std::optional<uint16_t> free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  std::optional<uint16_t> port;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Whether the socket listening on 127.0.0.1:`port` is one of this process's: the port was free when picked,
// and another program may have taken it before WebKit did.
bool we_listen_on(uint16_t port) {
  std::ifstream table("/proc/self/net/tcp");
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::string line, inode;
  while (std::getline(table, line)) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    std::array<std::string, 10> f;
    size_t at = 0;
    for (auto& field : f) {
      const size_t start = line.find_first_not_of(' ', at);
      if (start == std::string::npos) break;
      at = line.find(' ', start);
      field = line.substr(start, at - start);
    }
    // Column 1 is the local address and port in the kernel's hexadecimal form, column 3 is the
    // state, where 0A means listening, and column 9 is the socket's inode.
    if (f[1] == local && f[3] == "0A") {
      inode = f[9];
      break;
    }
  }
  if (inode.empty() || inode == "0") return false;
  const std::string want = "socket:[" + inode + "]";
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return false;
  bool ours = false;
  while (dirent* e = readdir(fds)) {
    char target[64];
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    // A descriptor of this process that links to socket:[inode] shows the listener is this
    // process's own.
    if (n > 0 && std::string_view(target, static_cast<size_t>(n)) == want) {
      ours = true;
      break;
    }
  }
  closedir(fds);
  return ours;
}

// Whether WebKit's inspector on `port` lists the page. Its front page is safe to ask for at any time, and it
// lists what it heard over its own connection, so a listed page means that connection is up.
bool lists_the_page(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Two-second send and receive limits keep a stalled server from holding up the polling thread.
  const timeval limit{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in a = loopback(port);
  std::string page;
  constexpr std::string_view ask = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
    char buf[16384];
    ssize_t n;
    while (page.size() < kPageLimit && (n = recv(fd, buf, sizeof buf, 0)) > 0) page.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // Finding "/socket/" anywhere in the answer is taken as the page being listed.
  return page.find("/socket/") != std::string::npos;
}

void on_spliced(GObject*, GAsyncResult* result, gpointer) { g_io_stream_splice_finish(result, nullptr); }

// Each client of the public port is joined to WebKit's server, both ways, until either side ends.
gboolean on_client(GSocketService*, GSocketConnection* client, GObject*, gpointer inner) {
  const auto port = static_cast<guint16>(GPOINTER_TO_UINT(inner));
  GInetAddress* host = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* where = g_inet_socket_address_new(host, port);
  GSocketClient* connector = g_socket_client_new();
  GSocketConnection* server = g_socket_client_connect(connector, G_SOCKET_CONNECTABLE(where), nullptr, nullptr);
  g_object_unref(connector);
  g_object_unref(where);
  g_object_unref(host);
  if (!server) return TRUE;  // the client's connection is dropped with the last reference
  g_io_stream_splice_async(
      G_IO_STREAM(client), G_IO_STREAM(server),
      static_cast<GIOStreamSpliceFlags>(G_IO_STREAM_SPLICE_CLOSE_STREAM1 | G_IO_STREAM_SPLICE_CLOSE_STREAM2),
      G_PRIORITY_DEFAULT, nullptr, on_spliced, nullptr);
  g_object_unref(server);
  return TRUE;
}

void open_public_port(uint16_t inner, uint16_t outer) {
  GSocketService* service = g_socket_service_new();
  GInetAddress* host = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* where = g_inet_socket_address_new(host, outer);
  g_object_unref(host);
  GError* err = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), where, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                     nullptr, nullptr, &err)) {
    std::fprintf(stderr, "the inspector cannot listen on port %u: %s\n", outer, err->message);
    g_error_free(err);
    g_object_unref(where);
    g_object_unref(service);
    return;
  }
  g_object_unref(where);
  // The inner port travels as the signal's pointer data.
  g_signal_connect(service, "incoming", G_CALLBACK(on_client), GUINT_TO_POINTER(inner));
  g_socket_service_start(service);  // kept for the life of the process
}

}  // namespace

std::optional<uint16_t> parse_devtools_port(std::string_view text) {
  // Accepts an optional "+" followed by decimal digits only. The bound is checked after each
  // digit, so "70000" fails at its last digit, and "0" gives port 0.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

std::optional<uint16_t> devtools_port_from_env() {
  const char* v = std::getenv("VL_DEVTOOLS_PORT");
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return parse_devtools_port(v);
}

bool serve_inspector(uint16_t port) {
  const auto inner = free_loopback_port();
  if (!inner) {
    std::fprintf(stderr, "the inspector has no loopback port to listen on\n");
    return false;
  }
  const std::string where = "127.0.0.1:" + std::to_string(*inner);
  g_setenv("WEBKIT_INSPECTOR_HTTP_SERVER", where.c_str(), TRUE);
  try {
    // The thread polls every kReadyPoll until kReadyLimit, up to 3000 times, and gives up with the
    // public port closed.
    std::thread([inner = *inner, port] {
      const auto until = std::chrono::steady_clock::now() + kReadyLimit;
      while (std::chrono::steady_clock::now() < until) {
        if (we_listen_on(inner) && lists_the_page(inner)) {
          // The public port opens only after both checks pass, so its clients reach this process's
          // inspector with the page listed.
          post_to_main([inner, port] { open_public_port(inner, port); });
          return;
        }
        std::this_thread::sleep_for(kReadyPoll);
      }
      std::fprintf(stderr, "the inspector never listed the page; port %u stays closed\n", port);
    }).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "the inspector cannot be watched; port %u stays closed\n", port);
    return false;
  }
  return true;
}

}  // namespace vl::shell
