#!/usr/bin/env python3
"""The real program's TCP link taking uploads: what is saved, and the fires beside.

Runs the given `norva` on the demo installation (the machinery of
flood_figures.py) in a network and mount namespace of its own, and plays one
sender per mode:

  close      20 uploads of 1 MB, each on its own connection closed at once
             after the file's last byte: how many are saved byte-equal.
  backtoback 10 uploads of 64 MB on one connection, back to back, each after
             its header and the sender's 20 ms pause: how many are saved
             byte-equal.
  busy       30 uploads of 64 KB, then 60 of 3 KB, back to back on one
             connection, each after its header and the sender's 20 ms pause,
             while a neighbour's stream of zone events (flood_figures.py's
             "zones": 2,000 a second, each a zone of its own) keeps the GUI
             thread busy: how many are saved byte-equal under their own
             names, and what else landed in the folder.
  inodes     eight senders of 50 uploads a connection; the program's directory on a file system of 400 MB and 25,600
             inodes, of which other files already take 21,000 (so the
             uploads meet the inode reserve before the bound on stored
             files); one-byte uploads of distinct names, as fast as the link
             takes them, for 60 s, while a fire line goes in every 0.5 s:
             fires archived of those sent, uploads stored, inodes left.

Prints one line per mode; exits 1 when a mode falls short.

  tools/upload_figures.py build/rel/app/norva [--modes close,backtoback,busy,inodes] [--inodes-seconds S]
"""

import argparse
import hashlib
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flood_figures as ff  # noqa: E402

NS_ENV = "NORVA_UPLOAD_NS"
HEADER_PAUSE = 0.02  # what a sender pauses after a file header
SMALL_FS = ("400m", "25600")  # size, inodes
INODES_SECONDS = 60.0
PREFILL = 21000


def own_namespaces():
    if os.environ.get(NS_ENV) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
        return
    env = dict(os.environ, **{NS_ENV: "1"})
    os.execvpe("unshare", ["unshare", "--net", "--mount", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
               env)


def connect():
    give_up = time.monotonic() + 10
    while True:
        try:
            return socket.create_connection((ff.PANEL_ADDRESS, ff.TCP_LINK_PORT))
        except OSError:
            if time.monotonic() > give_up:
                raise
            time.sleep(0.05)


def finish(s):
    """Ends what the sender sends and waits for the panel's close, reading what
    the panel sent meanwhile (the lines it mirrors to every client): a socket
    closed with unread bytes resets the connection, which throws away what
    the panel had not read yet, on any server. Answers the bytes it read."""
    s.shutdown(socket.SHUT_WR)
    s.settimeout(120)
    got = 0
    while True:
        part = s.recv(1 << 16)
        if not part:
            break
        got += len(part)
    s.close()
    return got


def payload(size, seed):
    block = hashlib.sha256(b"%d" % seed).digest()
    return (block * (size // len(block) + 1))[:size]


def saved(app, name, data, give_up):
    """Waits until the file is in place with these bytes, at most until `give_up`; True when it is."""
    path = os.path.join(app, "rworkingConf", name)
    while True:
        try:
            if os.path.getsize(path) == len(data):
                with open(path, "rb") as fh:
                    if fh.read() == data:
                        return True
        except OSError:
            pass
        if time.monotonic() >= give_up:
            return False
        time.sleep(0.05)


def fires_seen(archive, ids):
    """Fire rows seen so far: each counted once, though the archive drops it later."""
    ids.update(archive.rows(ff.Archive.FIRE_IDS) or [])
    return len(ids)


def started(panel):
    if not panel.loaded.wait(90):
        raise SystemExit("upload_figures: loops not loaded: " + " | ".join(list(panel.tail)[-5:]))
    os.makedirs(os.path.join(panel.app, "rworkingConf"), exist_ok=True)


def mode_close(norva):
    panel = ff.Panel(norva, [])
    try:
        started(panel)
        files = [payload(1 << 20, k) for k in range(20)]
        mirrored = [0]
        for k, data in enumerate(files):
            s = connect()
            s.sendall(b"HDR2;%d;C:/up/close%d.bin" % (len(data), k))
            time.sleep(HEADER_PAUSE)
            s.sendall(data)
            mirrored[0] += finish(s)
        give_up = time.monotonic() + 20
        good = sum(saved(panel.app, "close%d.bin" % k, data, give_up) for k, data in enumerate(files))
        return good == len(files), ("20 uploads of 1 MB, each closed at once: %d saved byte-equal (%d bytes the panel "
                                    "sent meanwhile read)" % (good, mirrored[0]))
    finally:
        panel.stop()


def mode_backtoback(norva):
    panel = ff.Panel(norva, [])
    try:
        started(panel)
        size = 64 << 20
        s = connect()
        t0 = time.monotonic()
        for k in range(10):
            s.sendall(b"HDR2;%d;C:/up/big%d.bin" % (size, k))
            time.sleep(HEADER_PAUSE)
            data = payload(size, 100 + k)
            s.sendall(data)
        sent_s = time.monotonic() - t0
        mirrored = finish(s)
        give_up = time.monotonic() + 60
        good = sum(saved(panel.app, "big%d.bin" % k, payload(size, 100 + k), give_up) for k in range(10))
        said = [t for t in panel.tail if "big" in t or "пропущ" in t or "прерван" in t]
        return good == 10, ("10 uploads of 64 MB back to back on one connection (sent in %.1f s, %d bytes the panel sent "
                            "meanwhile read): %d saved byte-equal%s") % (sent_s, mirrored, good, "" if good == 10 else "; the program said: " + " | ".join(said[-6:]))
    finally:
        panel.stop()


BUSY_FILES = [(64 << 10, 30), (3 << 10, 60)]  # size, count


def neighbour_stream(stop, sent):
    """A configured peer's zone events at flood_figures.py's rate, each with a zone number of its own."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((ff.PEER_ADDRESS, 0))
    envelope = "project=%s;adress=All;sender=%s;" % (ff.PROJECT, ff.PEER_NAME)
    zone_event = envelope + "request=zone_event;zonenum=%d;event_id=60;"
    start = time.monotonic()
    k = 0
    while not stop.is_set():
        # In steps of 10 ms, a step's share of the rate at once.
        time.sleep(max(0.0, start + k * 0.01 - time.monotonic()))
        for _ in range(ff.ZONE_STREAM_RATE // 100):
            s.sendto((zone_event % (ff.FIRST_STREAM_ZONE + sent[0])).encode(), (ff.PANEL_ADDRESS, ff.UDP_PORT))
            sent[0] += 1
        k += 1
    s.close()


def mode_busy(norva):
    panel = ff.Panel(norva, [])
    stop = threading.Event()
    sent = [0]
    stream = threading.Thread(target=neighbour_stream, args=(stop, sent), daemon=True)
    try:
        started(panel)
        stream.start()
        time.sleep(2.0)  # the stream under way before the first upload
        files = []
        for size, count in BUSY_FILES:
            for _ in range(count):
                files.append(("busy%d.bin" % len(files), payload(size, 1000 + len(files))))
        s = connect()
        t0 = time.monotonic()
        for name, data in files:
            s.sendall(b"HDR2;%d;C:/up/%s" % (len(data), name.encode()))
            time.sleep(HEADER_PAUSE)
            s.sendall(data)
        sent_s = time.monotonic() - t0
        finish(s)
        stop.set()
        stream.join()
        give_up = time.monotonic() + 30
        good = [saved(panel.app, name, data, give_up) for name, data in files]
        by_size = ", ".join("%d of %d KB" % (sum(g for g, (_, d) in zip(good, files) if len(d) == size), size >> 10)
                            for size, _ in BUSY_FILES)
        names = set(name for name, _ in files)
        other = sorted(n for n in os.listdir(os.path.join(panel.app, "rworkingConf")) if n not in names)
        said = [t for t in panel.tail if "пропущ" in t or "прерван" in t or "не сохран" in t or "не создан" in t]
        text = ("%d uploads back to back (30 of 64 KB, 60 of 3 KB; sent in %.1f s) beside a neighbour's %d zone events: "
                "%d saved byte-equal under their names (%s); other names in the folder: %d%s%s"
                % (len(files), sent_s, sent[0], sum(good), by_size, len(other),
                   (" (" + ", ".join(repr(n[:40]) for n in other[:3]) + ")") if other else "",
                   ("; the program said: " + " | ".join(t[:160] for t in said[-3:])) if said else ""))
        return all(good) and not other, text
    finally:
        stop.set()
        panel.stop()


def mode_inodes(norva):
    mount = tempfile.mkdtemp(prefix="norva-small-fs-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,nr_inodes=%s" % SMALL_FS, "small", mount], check=True)
    other = os.path.join(mount, "other")
    os.mkdir(other)
    for k in range(PREFILL):
        open(os.path.join(other, str(k)), "w").close()
    tempfile.tempdir = mount  # the demo, the program's directory and its archive go there
    panel = ff.Panel(norva, [])
    stop = threading.Event()
    counts = {"uploads": 0, "closed": 0}

    def uploader(first):
        k = first
        while not stop.is_set():
            try:
                s = connect()
            except OSError:
                continue
            try:
                for _ in range(50):
                    s.sendall(b"HDR2;1;C:/up/one%d.bin" % k)
                    time.sleep(HEADER_PAUSE)
                    s.sendall(b"x")
                    counts["uploads"] += 1
                    k += 1
                finish(s)
            except OSError:
                counts["closed"] += 1
                s.close()

    try:
        started(panel)
        for line in ("sP0!0", "sP1!0"):
            panel.send(line)
        archive = ff.Archive(panel.archive)
        time.sleep(1.0)
        fire_ids = set()
        base = fires_seen(archive, fire_ids)
        lines0 = panel.lines
        workers = [threading.Thread(target=uploader, args=(w << 24,), daemon=True) for w in range(8)]
        for w in workers:
            w.start()
        fire_line = ff.demo_fire_line()
        t0 = time.monotonic()
        fires = 0
        while time.monotonic() - t0 < INODES_SECONDS:
            panel.send(fire_line)
            fires += 1
            time.sleep(ff.FIRE_PERIOD)
        stop.set()
        for w in workers:
            w.join()
        lines = panel.lines - lines0
        give_up = time.monotonic() + ff.GRACE_S
        rows = 0
        while time.monotonic() < give_up:
            rows = fires_seen(archive, fire_ids) - base
            if rows >= fires:
                break
            time.sleep(0.1)
        rows = max(rows, 0)
        st = os.statvfs(mount)
        stored = len(os.listdir(os.path.join(panel.app, "rworkingConf")))
        alive = panel.alive()
        text = ("one-byte uploads for %.0f s on %s / %s inodes (%d taken before): fires archived %d of %d; uploads sent %d, files stored %d, "
                "inodes free at the end %d, bytes free %d MB; the program's log lines meanwhile %d; program %s"
                % (INODES_SECONDS, SMALL_FS[0], SMALL_FS[1], PREFILL, rows, fires, counts["uploads"], stored, st.f_favail,
                   st.f_bavail * st.f_frsize >> 20, lines, "running" if alive else "ended"))
        return rows == fires and alive, text
    finally:
        stop.set()
        panel.stop()
        tempfile.tempdir = None
        # The mount is the namespace's own: it goes with it, whatever is still open there.
        subprocess.run(["umount", "-l", mount], check=False)
        try:
            os.rmdir(mount)
        except OSError:
            pass


MODES = {"close": mode_close, "backtoback": mode_backtoback, "busy": mode_busy, "inodes": mode_inodes}


def main():
    global INODES_SECONDS
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("norva", help="the program to run")
    ap.add_argument("--modes", default=",".join(MODES), help="which modes, in order (default: %(default)s)")
    ap.add_argument("--inodes-seconds", type=float, default=INODES_SECONDS,
                    help="how long the inodes mode sends, s (default: %(default).0f)")
    args = ap.parse_args()
    INODES_SECONDS = args.inodes_seconds
    modes = [m.strip() for m in args.modes.split(",") if m.strip()]
    unknown = [m for m in modes if m not in MODES]
    if unknown:
        ap.error("unknown modes: " + ", ".join(unknown))
    norva = os.path.abspath(args.norva)
    own_namespaces()
    failed = False
    for m in modes:
        ok, text = MODES[m](norva)
        print("%s: %s: %s" % (m, "ok" if ok else "FAIL", text), flush=True)
        failed = failed or not ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
