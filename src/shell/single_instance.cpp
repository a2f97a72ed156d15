#include "shell/single_instance.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>
#include <rapidjson/document.h>

#include "platform/user_folders.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/json_dom.hpp"

template <>
struct vl::json::Record<vl::shell::SecondStart> {
  static constexpr std::string_view name = "SecondStart";
  static constexpr auto fields =
      std::make_tuple(req("args", &vl::shell::SecondStart::args), req("cwd", &vl::shell::SecondStart::cwd));
};

namespace vl::shell {

struct LockAccess {
  static std::unique_ptr<InstanceLock> make(int lock_fd, std::string socket_path, std::shared_ptr<Clock> clock) {
    auto l = std::unique_ptr<InstanceLock>(new InstanceLock());
    l->clock_ = std::move(clock);
    l->lock_fd_ = lock_fd;
    l->socket_path_ = std::move(socket_path);
    return l;
  }
  static void set_listener(InstanceLock& l, int fd) { l.listen_fd_ = fd; }
  static Clock& clock(InstanceLock& l) { return *l.clock_; }
  static void deliver(InstanceLock& l, SecondStart s) {
    if (l.on_second_) l.on_second_(std::move(s));
  }
};

namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxMessage = 256 * 1024;

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// A folder is used only when it is a real folder (not a link), owned by this user and closed to everyone
// else: anything another user could have placed or can enter would let them block or impersonate us.
bool is_private_folder(const std::string& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::optional<std::string> make_private_folder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!is_private_folder(dir)) return std::nullopt;
  return dir;
}

// The folder of the lock, the same for every start of one user so a second start finds the first: the
// session's runtime folder; else <tmp>/<identifier>-<uid>; and when someone else holds that name (it is
// in a folder every user can write), <cache>/<identifier> in the user's own home.
std::expected<std::string, std::string> lock_folder(std::string_view identifier) {
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && rt[0] == '/' && is_private_folder(rt))
    return std::string(rt);

  std::string tmp = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') tmp = t;
  const std::string shared = tmp + "/" + std::string(identifier) + "-" + std::to_string(getuid());
  if (auto dir = make_private_folder(shared)) return *dir;

  std::string cache;
  if (auto c = platform::user_folder(platform::UserFolder::cache, platform::HomeFallback::account)) cache = c->string();
  if (cache.empty())
    return std::unexpected(shared + " is not a private folder of this user, and there is no home folder");
  std::error_code ec;
  std::filesystem::create_directories(cache, ec);
  const std::string own = cache + "/" + std::string(identifier);
  if (auto dir = make_private_folder(own)) return *dir;
  return std::unexpected("neither " + shared + " nor " + own + " is a private folder of this user");
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side, `limit` bytes, or `deadline`.
std::optional<std::string> read_until_closed(int fd, Clock& clock, Clock::SteadyTime deadline) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.steady_now());
    if (left <= 0ms) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxMessage) return std::nullopt;
  }
}

// Arguments and folders are bytes; what travels is UTF-8.
std::string encode(const SecondStart& s) {
  SecondStart sent{{}, lossy_utf8(s.cwd)};
  for (const auto& a : s.args) sent.args.push_back(lossy_utf8(a));
  return json::to_text(sent);
}

SecondStart decode(const std::string& text) {
  SecondStart s;
  rapidjson::Document d;
  if (!json::parse_document(d, text) || !d.IsObject()) return s;
  if (auto a = d.FindMember("args"); a != d.MemberEnd() && a->value.IsArray())
    for (const auto& v : a->value.GetArray())
      if (v.IsString()) s.args.emplace_back(v.GetString(), v.GetStringLength());
  if (auto c = d.FindMember("cwd"); c != d.MemberEnd() && c->value.IsString())
    s.cwd.assign(c->value.GetString(), c->value.GetStringLength());
  return s;
}

bool fill_address(sockaddr_un& addr, const std::string& path) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The second start's side: deliver the message and wait for the holder to confirm it acted on it.
std::expected<void, std::string> hand_over(const std::string& path, const SecondStart& me, Clock& clock) {
  sockaddr_un addr;
  if (!fill_address(addr, path)) return std::unexpected("socket path too long: " + path);
  // The holder binds its socket right after taking the lock; give a launcher that is just starting time.
  const auto deadline = clock.steady_now() + 5s;
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("socket"));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bool sent = send_all(fd, encode(me));
      shutdown(fd, SHUT_WR);
      auto ack = sent ? read_until_closed(fd, clock, clock.steady_now() + 10s) : std::nullopt;
      close(fd);
      if (ack && *ack == "ok") return {};
      return std::unexpected("the running launcher did not take the start over");
    }
    const int err = errno;
    close(fd);
    if (clock.steady_now() >= deadline)
      return std::unexpected("cannot reach the running launcher: " + std::string(std::strerror(err)));
    clock.block(50ms);
  }
}

gboolean on_incoming(gint listen_fd, GIOCondition, gpointer data) {
  auto* lock = static_cast<InstanceLock*>(data);
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return G_SOURCE_CONTINUE;
  ucred cred{};
  socklen_t len = sizeof cred;
  // The folder is private already; the peer check keeps it so even if its mode is changed later.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
    close(fd);
    return G_SOURCE_CONTINUE;
  }
  Clock& clock = LockAccess::clock(*lock);
  auto text = read_until_closed(fd, clock, clock.steady_now() + 2s);
  if (text) {
    LockAccess::deliver(*lock, decode(*text));
    send_all(fd, "ok");
  }
  close(fd);
  return G_SOURCE_CONTINUE;
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (source_) g_source_remove(source_);
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) close(lock_fd_);
}

void InstanceLock::listen(std::function<void(SecondStart)> on_second) {
  on_second_ = std::move(on_second);
  source_ = g_unix_fd_add(listen_fd_, G_IO_IN, on_incoming, this);
}

std::expected<std::variant<std::unique_ptr<InstanceLock>, HandedOver>, std::string> take_instance_lock(
    std::string_view identifier, const SecondStart& me, std::shared_ptr<Clock> clock) {
  auto dir = lock_folder(identifier);
  if (!dir) return std::unexpected(dir.error());
  const std::string base = *dir + "/" + std::string(identifier);
  const std::string lock_path = base + ".lock";
  const std::string socket_path = base + ".sock";

  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(errno_text("open " + lock_path));
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(lock_fd);
    if (err != EWOULDBLOCK) return std::unexpected("flock " + lock_path + ": " + std::strerror(err));
    if (auto r = hand_over(socket_path, me, *clock); !r) return std::unexpected(r.error());
    return HandedOver{};
  }

  auto lock = LockAccess::make(lock_fd, socket_path, std::move(clock));
  sockaddr_un addr;
  if (!fill_address(addr, socket_path)) return std::unexpected("socket path too long: " + socket_path);
  // A socket file left by a launcher that died is stale: only the lock holder ever binds it.
  unlink(socket_path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno_text("socket"));
  LockAccess::set_listener(*lock, fd);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(errno_text("bind " + socket_path));
  if (::listen(fd, 8) != 0) return std::unexpected(errno_text("listen " + socket_path));
  return lock;
}

}  // namespace vl::shell
