#!/usr/bin/env python3
"""Play-to-window of the Windows game client run through Wine: the launcher's Play (the command jogos_abrir
given to vl-invoke, whose supervisor starts the client) against the same client started by hand with
`wine Game.exe`, in paired runs (A B A B ...). Each run is timed from the request (or the spawn) until the
client's window is shown on a desktop of the bench's own (Xvfb + openbox); the client is then ended before the
next run. Prints each pair, the median and spread of both, the ratio ours / baseline, and the load average.

    wine_play_bench.py BUILD_DIR [PAIRS]

WINEPREFIX names the prefix to use (run-wine-play.sh makes one with vl-wine-prefix, as the launcher does);
without it one is made for the run (and removed after). Every client of a run is ended before it returns,
whatever stopped it.
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TITLE = "Bench"


def window_shown(display):
    # A query that stalls (a window going away under it) counts as not seen yet: the next one decides.
    try:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                           env=dict(os.environ, DISPLAY=display), capture_output=True, text=True, timeout=10)
    except subprocess.TimeoutExpired:
        return False
    return r.stdout.strip() != ""


def wait_window(display, gone=False, limit=120.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if window_shown(display) != gone:
            return time.monotonic()
        time.sleep(0.01)
    raise RuntimeError("window " + ("still shown" if gone else "never shown"))


def end_clients(work):
    """Ends every process running from the bench's folder, whether as a Unix or a Windows path."""
    marks = (work.encode(), ("Z:" + work.replace("/", "\\")).encode().lower())
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if marks[0] in cmd or marks[1] in cmd.lower():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass


class Invoke:
    """vl-invoke with its output lines read on a thread of their own."""

    def __init__(self, exe, env):
        self.p = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.lines = []
        self.cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            with self.cv:
                self.lines.append(line.strip())
                self.cv.notify_all()

    def send(self, cmd, args):
        self.p.stdin.write(json.dumps({"cmd": cmd, "args": args}) + "\n")
        self.p.stdin.flush()

    def wait_for(self, text, start, limit=120.0):
        deadline = time.monotonic() + limit
        with self.cv:
            while True:
                for i in range(start, len(self.lines)):
                    if text in self.lines[i]:
                        return i
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError("no line with " + text)
                self.cv.wait(left)

    def close(self):
        self.p.stdin.close()
        self.p.wait(30)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    exe = os.path.join(build, "bin", "vl-fake-game.exe")
    invoke = os.path.join(build, "bin", "vl-invoke")
    for f in (exe, invoke):
        if not os.path.exists(f):
            sys.exit(f"missing {f}: build the targets vl-invoke and vl-fake-game-win")
    if not shutil.which("wine"):
        sys.exit("wine is not installed (scripts/install-deps.sh)")

    work = tempfile.mkdtemp(prefix="vl-wine-bench-")
    procs = []
    launcher = None
    env = None
    try:
        # A desktop of our own.
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                pass_fds=(w,), stderr=subprocess.DEVNULL)
        procs.append(xvfb)
        os.close(w)
        display = ":" + os.read(r, 16).decode().strip()
        os.close(r)
        wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        procs.append(wm)
        time.sleep(1)

        game = os.path.join(work, "game")
        os.makedirs(os.path.join(game, "system"))
        shutil.copy(exe, os.path.join(game, "system", "Game.exe"))
        plan = os.path.join(work, "plan-{}.txt")
        for who in ("c1", "hand"):
            with open(plan.replace("{}", who), "w") as f:
                f.write(f"window 640 480 {TITLE}\nstatus entrou\nforever\n")
        env = dict(os.environ, DISPLAY=display, HOME=os.path.join(work, "home"),
                   XDG_DATA_HOME=os.path.join(work, "share"), XDG_RUNTIME_DIR=os.path.join(work, "run"),
                   DBUS_SESSION_BUS_ADDRESS="", WAYLAND_DISPLAY="", VL_GAME_DIR=game, VL_NO_SELF_UPDATE="1",
                   VL_FAKE_GAME_PLAN=plan, WINEDEBUG="-all")
        for d in ("home", "share", "run"):
            os.makedirs(os.path.join(work, d), mode=0o700)
        own_prefix = "WINEPREFIX" not in os.environ
        if own_prefix:
            env["WINEPREFIX"] = os.path.join(work, "prefix")
            boot = dict(env, DISPLAY="")
            subprocess.run(["wine", "wineboot", "-i"], env=boot, check=True, capture_output=True)
            subprocess.run(["wine", "reg", "add", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug",
                            "/v", "Debugger", "/t", "REG_SZ", "/d", "vl-sem-depurador", "/f"], env=boot, check=True,
                           capture_output=True)
            subprocess.run(["wineserver", "-w"], env=boot)
        # The first start of a session in the prefix starts Wine's own services: done once before timing.
        warm = subprocess.Popen(["wine", os.path.join(game, "system", "Game.exe")], cwd=game,
                                env=dict(env, ZEP_JOGO="hand"))
        wait_window(display)
        warm.kill()
        warm.wait()
        wait_window(display, gone=True)

        launcher = Invoke(invoke, env)
        launcher.send("conta_salvar", {"v": {"id": None, "apelido": "Banco", "conta": "bench", "senha": "pw",
                                             "perfil": "normal", "reabrir": False, "principal": True}})
        launcher.wait_for('"cmd":"conta_salvar","ok"', 0)

        ours, base = [], []
        last_play = 0.0
        for i in range(pairs):
            # A: Play. The launcher starts at most one client every 4 s.
            time.sleep(max(0.0, last_play + 4.5 - time.monotonic()))
            start = len(launcher.lines)
            t0 = time.monotonic()
            last_play = t0
            launcher.send("jogos_abrir", {"ids": ["c1"], "lang": "pt-BR", "auto": False})
            t1 = wait_window(display)
            ours.append(t1 - t0)
            launcher.send("jogo_fechar", {"id": "c1"})
            launcher.wait_for('"event":"jogo-fim"', start)
            wait_window(display, gone=True)
            # B: by hand.
            t0 = time.monotonic()
            hand = subprocess.Popen(["wine", os.path.join(game, "system", "Game.exe")], cwd=game,
                                    env=dict(env, ZEP_JOGO="hand"))
            t1 = wait_window(display)
            base.append(t1 - t0)
            hand.send_signal(signal.SIGKILL)
            hand.wait()
            wait_window(display, gone=True)
            print(f"pair {i + 1}: ours {ours[-1] * 1000:.0f} ms, wine by hand {base[-1] * 1000:.0f} ms", flush=True)
        launcher.close()

        def line(name, xs):
            return (f"{name}: median {statistics.median(xs) * 1000:.0f} ms, spread {min(xs) * 1000:.0f}-"
                    f"{max(xs) * 1000:.0f} ms")

        print(line("Play-to-window, launcher", ours))
        print(line("Play-to-window, wine Game.exe by hand", base))
        print(f"ratio ours / baseline: {statistics.median(ours) / statistics.median(base):.2f}")
        with open("/proc/loadavg") as f:
            print("load average:", " ".join(f.read().split()[:3]), f"({os.cpu_count()} cores)")
        if own_prefix:
            subprocess.run(["wineserver", "-k"], env=env)
    finally:
        if launcher is not None and launcher.p.poll() is None:
            launcher.p.kill()
            launcher.p.wait()
        end_clients(work)
        if env is not None:
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=60)
        for p in reversed(procs):
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
