// Reaching under the HTTP library to the connection's socket, for the faults it cannot express.
#pragma once

namespace vlsrv {

// The accepted socket whose local and peer ports are these, or -1.
int find_connection(int local_port, int peer_port);

// Sends an RST instead of a FIN: SO_LINGER 0, then the descriptor is swapped for a fresh unconnected
// socket, so the library's own later writes fail and its close does not hit a reused number.
// Waits (briefly) for bytes already queued to leave first, so "reset after N bytes" delivers N.
void reset_connection(int fd);

// The HTTP library listens with a backlog of 5; many clients connecting at once (a baseline that starts
// 32 curl processes at a time) would see dropped connections and one-second retries.
void widen_listen_backlog(int local_port);

}  // namespace vlsrv
