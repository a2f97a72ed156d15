// Serving on 127.0.0.1 until told to stop, as the stand-in servers do: a free port announced on standard
// output for whoever started them, SIGTERM or SIGINT to end.
#pragma once

#include <signal.h>

#include <functional>
#include <string_view>

namespace httplib {
class Server;
}

namespace vlsrv {

// Blocks the stop signals in this thread and in every thread it starts later, so that one thread alone
// takes them. Call before any thread is started.
sigset_t block_stop_signals();

// Binds to 127.0.0.1:port (a free port for 0), prints "listening 127.0.0.1:PORT" and serves until a stop
// signal; `on_stop` then wakes whatever answer is held. Ends the process; returns 1 only when it cannot
// listen (said on standard error, naming `tool`).
int serve_on_loopback(httplib::Server& svr, int port, std::string_view tool, sigset_t stop_signals,
                      std::function<void()> on_stop);

}  // namespace vlsrv
