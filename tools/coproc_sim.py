#!/usr/bin/env python3
"""Stand-in for the panel's I/O co-processor, for tests and the demo.

Opens a pseudo-terminal, links its slave side where the panel looks for its
serial port (<root>/dev/<port>), writes the lines of a script to the panel
(each followed by CR) and prints every CR-terminated line the panel writes as
"panel> <line>" on stdout.

Script lines: "sleep <seconds>" pauses, "# ..." and blank lines are ignored,
every other line is sent as it is.

Runs until SIGTERM or SIGINT (then removes the link and exits 0), or with
--exit-after-script until the script has been played and --linger seconds
have passed.
"""

import argparse
import errno
import os
import re
import select
import signal
import sys
import threading
import time
import tty

CR = b"\r"
SLEEP_RE = re.compile(r"^\s*sleep\s+(\d+(?:\.\d*)?|\.\d+)\s*$")


def info(text):
    print("coproc_sim: " + text, file=sys.stderr, flush=True)


def load_script(path):
    """Answers a list of ("sleep", seconds) and ("send", bytes) steps."""
    steps = []
    with open(path, "r", encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\r\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            m = SLEEP_RE.match(line)
            if m:
                steps.append(("sleep", float(m.group(1))))
            else:
                steps.append(("send", line.encode("utf-8") + CR))
    return steps


def write_all(fd, data):
    while data:
        n = os.write(fd, data)
        data = data[n:]


class Link:
    """The symlink <root>/dev/<port> to the pty slave; removed only if still ours."""

    def __init__(self, root, port, target):
        self.path = os.path.join(root, "dev", port)
        self.target = target
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        if os.path.lexists(self.path):
            if not os.path.islink(self.path):
                raise FileExistsError(f"{self.path} exists and is not a symlink; not replacing it")
            os.unlink(self.path)
        os.symlink(target, self.path)

    def remove(self):
        try:
            if os.path.islink(self.path) and os.readlink(self.path) == self.target:
                os.unlink(self.path)
        except OSError:
            pass


def play(master, steps, repeat, stop, done):
    try:
        while not stop.is_set():
            for kind, value in steps:
                if stop.is_set():
                    return
                if kind == "sleep":
                    stop.wait(value)
                else:
                    write_all(master, value)
            if not repeat or not steps:
                return
    except OSError as e:
        info(f"writing to the panel failed: {e}")
    finally:
        done.set()


def emit(line):
    text = line.decode("utf-8", errors="backslashreplace")
    try:
        print("panel> " + text, flush=True)
    except BrokenPipeError:
        pass


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="panel root; the link goes to <root>/dev/<port>")
    parser.add_argument("--port", default="ttyUSB0", help="port name (default ttyUSB0)")
    parser.add_argument("--script", help="file of lines to send to the panel")
    parser.add_argument("--repeat", action="store_true", help="play the script over and over")
    parser.add_argument("--exit-after-script", action="store_true",
                        help="exit once the script has been played and --linger seconds have passed")
    parser.add_argument("--linger", type=float, default=0.5,
                        help="seconds to keep reading after the script with --exit-after-script (default 0.5)")
    args = parser.parse_args(argv)
    if args.repeat and args.exit_after_script:
        parser.error("--repeat and --exit-after-script exclude each other")

    steps = load_script(args.script) if args.script else []

    master, slave = os.openpty()
    # Raw: CRs pass unchanged, nothing is echoed back to the panel.
    tty.setraw(slave)
    # The slave stays open here for the whole run, so the panel may close and
    # reopen the port without the pty hanging up.
    slave_name = os.ttyname(slave)
    try:
        link = Link(args.root, args.port, slave_name)
    except OSError as e:
        info(str(e))
        return 2

    stop = threading.Event()
    played = threading.Event()

    def on_signal(signum, frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    info(f"{link.path} -> {slave_name}")
    player = threading.Thread(target=play, args=(master, steps, args.repeat, stop, played), daemon=True)
    player.start()

    pending = b""
    linger_until = None
    try:
        while not stop.is_set():
            if args.exit_after_script and played.is_set():
                if linger_until is None:
                    linger_until = time.monotonic() + args.linger
                elif time.monotonic() >= linger_until:
                    break
            try:
                ready, _, _ = select.select([master], [], [], 0.05)
            except InterruptedError:
                continue
            if not ready:
                continue
            try:
                chunk = os.read(master, 4096)
            except OSError as e:
                if e.errno in (errno.EIO, errno.EINTR):
                    time.sleep(0.05)
                    continue
                raise
            pending += chunk
            while CR in pending:
                line, pending = pending.split(CR, 1)
                emit(line)
    finally:
        stop.set()
        link.remove()
    return 0


if __name__ == "__main__":
    sys.exit(main())
