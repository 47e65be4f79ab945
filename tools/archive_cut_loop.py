#!/usr/bin/env python3
"""Power cuts of the real program while fire lines arrive at the link's rate.

The demo installation lives on a small ext4 file system in an image file on a
loop device (root only; nothing but the temporary image and its copies is
touched). The real `norva` runs on it, fed fire, fault and return lines at
--rate lines per second through a pseudo-terminal at its serial port, while a
reader polls archive3.db the way the journal does. Each of N rounds:

 1. waits a random 1 to --window seconds, stops the program with SIGSTOP and
    reads the archive once more (the rows a reader has seen, committed);
 2. copies the loop device with O_DIRECT: only what the file system has
    handed to the device, never what waits in the page cache, so the copy is
    the disk as a power cut at that moment leaves it;
 3. kills the program (the cut) and starts it again on the original;
 4. replays the copy's ext4 journal (e2fsck -fy), mounts it and opens the
    archive as SQLite does at start (a hot journal is played back): every row
    the reader saw at the stop must be there, the newest among them included;
    then starts the program on the copy and waits for its loops to load and
    for a fire line to become a new row.

What it shows: that nothing the program had committed is lost on a device
that keeps only what was flushed, with ext4's own ordering of data and
journal. What it cannot show: a disk or a flash card that reorders or loses
flushed writes (its write cache is the real device's), a cut in the middle of
a write to the device (the loop device hands whole requests over) or a torn
page; and the moments are whatever the random stops hit.

  tools/archive_cut_loop.py --build build/rel [--rounds 10] [--seed N]
"""

import argparse
import os
import pty
import random
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from install_kill_loop import Program, own_network  # noqa: E402

LOADED = "Конфигурация загружена"
# The demo's fire, fault, return to normal and second fire: one row each.
LINES = [b"e00802020400010201\r", b"e00A02021400010101\r", b"e00E02021400010100\r", b"e00806021400020201\r"]


def run(*args, check=True):
    return subprocess.run(list(args), check=check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


class Feeder:
    """A pty linked at <root>/dev/ttyUSB0, written at a steady rate; what the panel writes is read and dropped."""

    def __init__(self, root, rate):
        self.master, slave = pty.openpty()
        self.name = os.ttyname(slave)
        self.slave = slave
        os.set_blocking(self.master, False)
        link = os.path.join(root, "dev", "ttyUSB0")
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(self.name, link)
        self.rate = rate
        self.feeding = threading.Event()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        sent = 0
        start = time.monotonic()
        while not self.stop.is_set():
            ready, _, _ = select.select([self.master], [], [], 0.002)
            if ready:
                try:
                    os.read(self.master, 65536)
                except OSError:
                    pass
            if not self.feeding.is_set():
                sent, start = 0, time.monotonic()
                continue
            due = int((time.monotonic() - start) * self.rate)
            while sent < due:
                try:
                    os.write(self.master, LINES[sent % len(LINES)])
                except BlockingIOError:
                    pass
                sent += 1

    def close(self):
        self.stop.set()
        self.thread.join(5)
        os.close(self.master)
        os.close(self.slave)


def read_rows(path):
    """(event_id, event_text) of every row, or None when the archive cannot be read now."""
    try:
        db = sqlite3.connect("file:" + path + "?mode=ro", uri=True, timeout=0.2)
        try:
            return db.execute("SELECT event_id, event_text FROM event_msg").fetchall()
        finally:
            db.close()
    except sqlite3.Error:
        return None


class Image:
    """An ext4 image file on a loop device, mounted."""

    def __init__(self, path, mount, size_mb=None):
        if size_mb:
            with open(path, "wb") as f:
                f.truncate(size_mb * 1024 * 1024)
            run("mkfs.ext4", "-q", "-F", path)
        self.device = run("losetup", "--find", "--show", path).stdout.strip()
        self.mount = mount
        os.makedirs(mount, exist_ok=True)
        run("mount", "-t", "ext4", self.device, mount)

    def close(self):
        run("umount", self.mount, check=False)
        run("losetup", "-d", self.device, check=False)


def start_program(norva, demo):
    p = Program(norva, os.path.join(demo, "root"), os.path.join(demo, "app"), [])
    return p if p.wait_for(LOADED, 120) else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/rel")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--rate", type=int, default=420, help="lines per second (the link's rate)")
    parser.add_argument("--window", type=float, default=8.0, help="longest run before a cut, s")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--size-mb", type=int, default=128)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("archive_cut_loop: needs root (loop devices, mount)")
    own_network()
    norva = os.path.abspath(os.path.join(args.build, "app", "norva"))
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    print(f"program {norva}, {args.rounds} cuts, {args.rate} lines/s, seed {seed}")

    work = tempfile.mkdtemp(prefix="norva-cut-loop-", dir=os.path.join(REPO, "build"))
    disk = Image(os.path.join(work, "disk.img"), os.path.join(work, "disk"), args.size_mb)
    demo = os.path.join(disk.mount, "demo")
    run("bash", os.path.join(REPO, "scripts/prepare_demo.sh"), demo, check=True)
    archive = os.path.join(demo, "app", "archive3.db")
    feeder = Feeder(os.path.join(demo, "root"), args.rate)
    failures = 0
    try:
        for n in range(1, args.rounds + 1):
            p = start_program(norva, demo)
            if p is None:
                print(f"cut {n}: the program did not load on the original")
                failures += 1
                break
            feeder.feeding.set()
            end = time.monotonic() + rng.uniform(1.0, args.window)
            seen = []
            while time.monotonic() < end:
                rows = read_rows(archive)
                if rows is not None:
                    seen = rows
                time.sleep(0.02)
            p.proc.send_signal(signal.SIGSTOP)
            feeder.feeding.clear()
            rows = read_rows(archive)
            if rows is not None:
                seen = rows
            copy = os.path.join(work, "cut.img")
            run("dd", "if=" + disk.device, "of=" + copy, "bs=4M", "iflag=direct", "status=none")
            p.proc.send_signal(signal.SIGKILL)
            p.proc.send_signal(signal.SIGCONT)
            p.stop()

            fsck = run("e2fsck", "-fy", copy, check=False)
            after = Image(copy, os.path.join(work, "cut"))
            try:
                cut_archive = os.path.join(after.mount, "demo", "app", "archive3.db")
                had_journal = os.path.exists(cut_archive + "-journal")
                rows = None
                if os.path.exists(cut_archive):
                    # Opened for writing first, so a hot journal is played back as the program's open does.
                    db = sqlite3.connect(cut_archive)
                    db.execute("SELECT COUNT(*) FROM event_msg").fetchall()
                    db.close()
                    rows = read_rows(cut_archive)
                have = set(rows or [])
                top = max((i for i, _ in have), default=0)
                seen_top = max((i for i, _ in seen), default=0)
                missing = [r for r in seen if r[0] >= top - 1024 and r not in have]
                ok = rows is not None and top >= seen_top and not missing
                restarted = start_program(norva, os.path.join(after.mount, "demo"))
                new_row = False
                if restarted is not None:
                    # The copy's port link names the same pty: the feeder speaks to the restarted program.
                    feeder.feeding.set()
                    deadline = time.monotonic() + 30
                    while time.monotonic() < deadline and not new_row:
                        r = read_rows(cut_archive)
                        new_row = bool(r) and max(i for i, _ in r) > top
                        time.sleep(0.2)
                    feeder.feeding.clear()
                    restarted.stop()
                print(f"cut {n}: seen {len(seen)} rows up to id {seen_top}; after the cut (e2fsck rc "
                      f"{fsck.returncode}, journal left: {'yes' if had_journal else 'no'}) up to id {top}, "
                      f"missing {len(missing)}; restart {'loaded' if restarted else 'FAILED'}, "
                      f"{'new rows written' if new_row else 'no new row'} -> "
                      f"{'ok' if ok and restarted and new_row else 'FAILED'}", flush=True)
                failures += 0 if ok and restarted and new_row else 1
            finally:
                after.close()
    finally:
        feeder.close()
        disk.close()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{args.rounds} cuts, {failures} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
