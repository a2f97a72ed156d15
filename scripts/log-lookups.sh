#!/usr/bin/env bash
# Runs a command where every host name lookup is written down, and says which names were looked up:
#   scripts/log-lookups.sh LOG COMMAND...      (as root: it needs a mount namespace and port 53)
#   e.g. scripts/log-lookups.sh /tmp/lookups.txt ctest --test-dir build -j4 --output-on-failure
# The command runs in a mount namespace of its own where /etc/resolv.conf names a DNS stub on a loopback
# address of its own (127.x.y.z, port 53), /etc/hosts is empty and nsswitch asks the files, then DNS. So
# every lookup, through the C library or a program's own resolver (Chromium's), is a query to the stub,
# which answers "localhost" with the loopback addresses and every other name with "no such name", and logs
# each query as "NAME TYPE". The network itself is the machine's (a program that sees no network would not
# look anything up), and nothing changes outside the namespace: the rest of the machine keeps its resolver.
# Lists the names looked up other than localhost, the machine's own name (Wine looks it up as it starts;
# elsewhere /etc/hosts answers it), the reverse names of the loopback addresses and names under .invalid.
# Ends with the command's own exit status when that is not 0; else with 3 when such names were looked up,
# 0 when none were. A command that never started (not found, or the stub or namespace could not be set up)
# is said to have not run, never to have looked nothing up. The stub ends with the shell that started it,
# however that shell ends.
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 LOG COMMAND..." >&2
  exit 2
fi
log=$(realpath -m "$1")
shift
: >"$log"

if [[ ${VL_LOOKUP_INSIDE:-} != 1 ]]; then
  ((EUID == 0)) || {
    echo "$0: run as root (a mount namespace and port 53)" >&2
    exit 2
  }
  # The shell inside writes down that the command started, then its status once it ended.
  marks=$(mktemp -d)
  trap 'rm -rf "$marks"' EXIT
  code=0
  # --kill-child: should unshare itself be ended, the shell inside goes too, and the stub with it.
  VL_LOOKUP_INSIDE=1 VL_LOOKUP_MARKS="$marks" unshare --mount --fork --kill-child -- "$0" "$log" "$@" || code=$?
  if [[ ! -e $marks/started ]]; then
    echo "== the command did not start: no lookups were traced" >&2
    exit $((code == 0 ? 2 : code))
  fi
  if [[ -e $marks/status ]]; then
    code=$(<"$marks/status")
    ((code == 0)) || echo "== the command ended with status $code"
  else
    echo "== the command did not run to its end: the lookups below are those made until then"
    ((code != 0)) || code=2
  fi
  outside=$(awk -v self="$(hostname | tr '[:upper:]' '[:lower:]')" 'BEGIN { v6 = "1"; for (i = 0; i < 31; i++) v6 = v6 ".0"; v6 = v6 ".ip6.arpa" }
                 { n = tolower($1); sub(/\.$/, "", n) }
                 n != "localhost" && n != self && n !~ /\.127\.in-addr\.arpa$/ && n != v6 && n !~ /(^|\.)invalid$/ { print n }' "$log" |
    sort | uniq -c | sort -rn)
  echo "== $(wc -l <"$log") lookups, written to $log"
  if [[ -n $outside ]]; then
    echo "== names looked up other than localhost, this machine's name and names under .invalid (count, name):"
    echo "$outside"
    ((code != 0)) || code=3
  else
    echo "== none but localhost, this machine's name and names under .invalid"
  fi
  exit "$code"
fi

# Inside the namespace.
etc=$(mktemp -d)
stub=
trap '[[ -z $stub ]] || kill $stub 2>/dev/null; rm -rf "$etc"' EXIT
stub_at=127.$((RANDOM % 200 + 50)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
echo "nameserver $stub_at" >"$etc/resolv.conf"
: >"$etc/hosts"
printf 'hosts: files dns\n' >"$etc/nsswitch.conf"
for f in resolv.conf hosts nsswitch.conf; do mount --bind "$etc/$f" "/etc/$f"; done

python3 - "$log" "$stub_at" $$ >"$etc/stub.out" 2>&1 <<'PY' &
import ctypes, os, signal, socket, socketserver, struct, sys, threading

# The stub ends when the shell that started it does, even one killed outright (PR_SET_PDEATHSIG); a shell
# already gone before this took hold is seen as another parent.
ctypes.CDLL(None).prctl(1, signal.SIGKILL)
if os.getppid() != int(sys.argv[3]):
    sys.exit(1)

log = open(sys.argv[1], 'a', buffering=1)
lock = threading.Lock()
TYPES = {1: 'A', 28: 'AAAA', 5: 'CNAME', 12: 'PTR', 15: 'MX', 16: 'TXT', 33: 'SRV', 65: 'HTTPS'}

# localhost, and the reverse names of the loopback addresses (what /etc/hosts answers elsewhere).
def is_localhost(name):
    n = name.lower()
    return n == 'localhost.' or n.endswith('.127.in-addr.arpa.') or n == '1.' + '0.' * 31 + 'ip6.arpa.'

def answer(q):
    if len(q) < 12:
        return None
    i, labels = 12, []
    while i < len(q) and q[i]:
        labels.append(q[i + 1:i + 1 + q[i]].decode('latin-1'))
        i += 1 + q[i]
    if i + 5 > len(q):
        return None
    qtype, = struct.unpack('>H', q[i + 1:i + 3])
    question = q[12:i + 5]
    name = '.'.join(labels) + '.'
    with lock:
        log.write(f'{name} {TYPES.get(qtype, qtype)}\n')
    rd = q[2] & 1
    records = b''
    local = is_localhost(name)
    if local and name.lower() == 'localhost.' and qtype in (1, 28):
        data = socket.inet_pton(socket.AF_INET if qtype == 1 else socket.AF_INET6, '127.0.0.1' if qtype == 1 else '::1')
        records = b'\xc0\x0c' + struct.pack('>HHIH', qtype, 1, 60, len(data)) + data
    elif local and qtype == 12:
        data = b'\x09localhost\x00'
        records = b'\xc0\x0c' + struct.pack('>HHIH', qtype, 1, 60, len(data)) + data
    rcode = 0 if local else 3
    head = q[:2] + bytes([0x84 | rd, 0x80 | rcode]) + struct.pack('>HHHH', 1, 1 if records else 0, 0, 0)
    return head + question + records

class Udp(socketserver.BaseRequestHandler):
    def handle(self):
        data, sock = self.request
        out = answer(data)
        if out:
            sock.sendto(out, self.client_address)

class Tcp(socketserver.BaseRequestHandler):
    def handle(self):
        while True:
            head = self.request.recv(2, socket.MSG_WAITALL)
            if len(head) < 2:
                return
            out = answer(self.request.recv(struct.unpack('>H', head)[0], socket.MSG_WAITALL))
            if not out:
                return
            self.request.sendall(struct.pack('>H', len(out)) + out)

class UdpServer(socketserver.ThreadingUDPServer):
    daemon_threads = True

class TcpServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

servers = [UdpServer((sys.argv[2], 53), Udp), TcpServer((sys.argv[2], 53), Tcp)]
for s in servers[1:]:
    threading.Thread(target=s.serve_forever, daemon=True).start()
print('listening', flush=True)
servers[0].serve_forever()
PY
stub=$!
for _ in $(seq 100); do
  grep -q '^listening' "$etc/stub.out" && break
  kill -0 $stub 2>/dev/null || break
  sleep 0.1
done
grep -q '^listening' "$etc/stub.out" || {
  cat "$etc/stub.out" >&2
  exit 1
}
# The stub answers before the command starts: one lookup of localhost, which must come back as 127.0.0.1.
[[ $(getent ahostsv4 localhost | awk 'NR == 1 { print $1 }') == 127.0.0.1 ]] || {
  echo "the DNS stub does not answer" >&2
  exit 1
}
command -v -- "$1" >/dev/null || {
  echo "$1: command not found" >&2
  exit 127
}
: >"$VL_LOOKUP_MARKS/started"
code=0
"$@" || code=$?
echo "$code" >"$VL_LOOKUP_MARKS/status"
exit $code
