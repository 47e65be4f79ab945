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

With --spill it plays the cases of the list of rows kept at a stop
(archive3.db.unwritten) on the same kind of image instead:

 * poisoned list: a list in the earlier format holding one row with a null
   date among good ones; the start writes the good ones, sets the bad one
   aside (archive3.db.rejected) and archives new fire lines;
 * two stops on a full disk: the disk filled up (a filler file, the image
   made without root's reserved blocks), two runs fed fire lines and stopped,
   then a start with room: every row of both runs is in the archive once,
   and the counts the log gave at each stop are checked against the list;
 * cuts between the list's commit and its removal: a list planted and the
   program started with a small preloaded library (built here with cc) that
   stops the process when it is about to unlink the list, that is after the
   commit that took its rows in; the device is copied there (the cut), and
   the copy started again: each row of the list is in the archive once. Over
   --rounds rounds.

  tools/archive_cut_loop.py --build build/rel --spill [--rounds 10]
"""

import argparse
import os
import pty
import random
import select
import shutil
import re
import signal
import sqlite3
import struct
import zlib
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


SPILL_MAGIC = 0x4E415253


def qbytes(value):
    """A QByteArray as QDataStream writes it; None is the null one."""
    if value is None:
        return struct.pack(">I", 0xFFFFFFFF)
    data = value.encode()
    return struct.pack(">I", len(data)) + data


def write_old_list(path, rows):
    """A list in the earlier format: a count, then the rows."""
    body = b"".join(b"".join(qbytes(v) for v in row) for row in rows)
    with open(path, "wb") as f:
        f.write(struct.pack(">IHI", SPILL_MAGIC, 1, len(rows)) + body)
        f.flush()
        os.fsync(f.fileno())


def write_new_list(path, rows, number):
    """A list in the current format: a number, then framed rows, then the end mark."""
    frames = b""
    for row in rows:
        payload = b"".join(qbytes(v) for v in row)
        frames += struct.pack(">II", len(payload), zlib.crc32(payload)) + payload
    with open(path, "wb") as f:
        f.write(struct.pack(">IHI", SPILL_MAGIC, 2, number) + frames + struct.pack(">II", 0, 0))
        f.flush()
        os.fsync(f.fileno())


def read_list(path):
    """(number, rows) of a list of either format; rows as (date, time, text)."""
    with open(path, "rb") as f:
        data = f.read()
    magic, version, number = struct.unpack_from(">IHI", data, 0)
    assert magic == SPILL_MAGIC, path

    def field(at):
        (n,) = struct.unpack_from(">I", data, at)
        if n == 0xFFFFFFFF:
            return None, at + 4
        return data[at + 4:at + 4 + n].decode(), at + 4 + n

    rows, at = [], 10
    if version == 1:
        for _ in range(number):
            row = []
            for _ in range(4):
                v, at = field(at)
                row.append(v)
            rows.append(tuple(row[:3]))
        return 0, rows
    while True:
        length, _crc = struct.unpack_from(">II", data, at)
        if length == 0:
            return number, rows
        if length == 0xFFFFFFFF:
            at += 8
            continue
        row, p = [], at + 8
        for _ in range(4):
            v, p = field(p)
            row.append(v)
        rows.append(tuple(row[:3]))
        at += 8 + length


def archive_rows(path):
    db = sqlite3.connect(path)
    try:
        return db.execute("SELECT event_date, event_time, event_text FROM event_msg ORDER BY event_id").fetchall()
    finally:
        db.close()


def fill_disk(folder):
    """A filler file taking every free block; answers its path."""
    filler = os.path.join(folder, "filler")
    chunk = b"\0" * (1 << 20)
    with open(filler, "wb") as f:
        for size in (1 << 20, 1 << 12):
            chunk = b"\0" * size
            while True:
                try:
                    f.write(chunk)
                    f.flush()
                except OSError:
                    break
        try:
            os.fsync(f.fileno())
        except OSError:
            pass
    return filler


def start_program(norva, demo):
    p = Program(norva, os.path.join(demo, "root"), os.path.join(demo, "app"), [])
    return p if p.wait_for(LOADED, 120) else None


SHIM = r'''
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <string.h>
int unlink(const char* path)
{
    static int (*real)(const char*);
    if (!real)
        real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    size_t n = strlen(path);
    if (n >= 10 && strcmp(path + n - 10, ".unwritten") == 0)
        raise(SIGSTOP);
    return real(path);
}
'''


def build_shim(work):
    source = os.path.join(work, "stop_at_unlink.c")
    library = os.path.join(work, "stop_at_unlink.so")
    with open(source, "w") as f:
        f.write(SHIM)
    run("cc", "-shared", "-fPIC", "-O2", "-o", library, source, "-ldl")
    return library


def stopped(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "T"
    except OSError:
        return False


def spill_cases(args, norva, rng):
    failures = 0
    work = tempfile.mkdtemp(prefix="norva-spill-loop-", dir=os.path.join(REPO, "build"))
    shim = build_shim(work)
    path = os.path.join(work, "disk.img")
    with open(path, "wb") as f:
        f.truncate(args.size_mb * 1024 * 1024)
    # No blocks reserved for root: the program runs as root and must meet a really full disk.
    run("mkfs.ext4", "-q", "-F", "-m", "0", path)
    disk = Image(path, os.path.join(work, "disk"))
    demo = os.path.join(disk.mount, "demo")
    run("bash", os.path.join(REPO, "scripts/prepare_demo.sh"), demo, check=True)
    app = os.path.join(demo, "app")
    archive = os.path.join(app, "archive3.db")
    spill = archive + ".unwritten"
    feeder = Feeder(os.path.join(demo, "root"), args.rate)

    def feed(seconds):
        feeder.feeding.set()
        time.sleep(seconds)
        feeder.feeding.clear()
        time.sleep(0.3)

    try:
        # 1. A poisoned list of the earlier format.
        p = start_program(norva, demo)
        feed(0.5)
        p.stop()
        before = archive_rows(archive)
        good = [("05.03.2024", "07:08:%02d" % (i % 60), "строка списка %d" % i, "") for i in range(59)]
        bad = (None, "07:08:09", "строка без даты", "")
        write_old_list(spill, good[:30] + [bad] + good[30:])
        p = start_program(norva, demo)
        feed(1.0)
        p.stop()
        after = archive_rows(archive)
        new = after[len(before):] if len(after) <= 1025 else after
        listed = [r for r in new if r[2].startswith("строка списка")]
        rejected = open(archive + ".rejected", encoding="utf-8").read() if os.path.exists(archive + ".rejected") else ""
        fire_rows = len(new) - len(listed)
        ok = [r[2] for r in listed] == [g[2] for g in good] and "строка без даты" in rejected and fire_rows > 0 \
            and not os.path.exists(spill)
        print(f"poisoned list (60 rows, one with a null date): {len(listed)} of 59 good rows written in order, "
              f"the bad one {'set aside' if 'строка без даты' in rejected else 'NOT set aside'}, "
              f"{fire_rows} new fire rows after it -> {'ok' if ok else 'FAILED'}", flush=True)
        failures += 0 if ok else 1

        # 2. Two stops on a full disk, then a start with room.
        start_rows = archive_rows(archive)
        filler = fill_disk(app)
        counts = []
        for n in (1, 2):
            p = start_program(norva, demo)
            feed(0.4 if n == 1 else 0.25)
            p.stop()
            kept = p.find("Архив: при завершении не записано строк")
            lost = p.find("Архив: при завершении потеряно строк")
            m = re.search(r"не записано строк: (\d+), сохранены в .*: (\d+)", kept or "")
            listed = read_list(spill)[1] if os.path.exists(spill) else []
            counts.append((int(m.group(1)) if m else -1, int(m.group(2)) if m else -1, len(listed), lost))
            print(f"stop {n} on a full disk: log says pending {counts[-1][0]}, kept {counts[-1][1]}"
                  f"{', ' + lost.split('Архив: ')[-1] if lost else ', none lost'}; the list holds {len(listed)} rows",
                  flush=True)
        os.unlink(filler)
        listed = read_list(spill)[1]
        p = start_program(norva, demo)
        took = p.wait_for("Архив: строк, не записанных при прошлом завершении", 30)
        time.sleep(1.0)
        p.stop()
        rows = archive_rows(archive)
        have = {}
        for r in rows:
            have[r] = have.get(r, 0) + 1
        want = {}
        for r in listed:
            want[r] = want.get(r, 0) + 1
        missing = sum(max(0, c - have.get(r, 0)) for r, c in want.items())
        twice = sum(1 for r, c in want.items() if have.get(r, 0) > c)
        # What was kept is what the list holds; what was pending and not kept is what the log calls lost.
        def lost_count(line):
            m = re.search(r"потеряно строк: (\d+)", line or "")
            return int(m.group(1)) if m else 0
        truthful = all(c[1] == c[2] and c[0] == c[1] + lost_count(c[3]) for c in counts) and \
            counts[1][2] > counts[0][2]
        ok = truthful and missing == 0 and twice == 0 and took and not os.path.exists(spill)
        print(f"start with room: {len(listed)} rows of both runs in the list, {missing} missing from the archive, "
              f"{twice} written twice; counts at the stops "
              f"{'true' if truthful else 'WRONG'} -> {'ok' if ok else 'FAILED'}", flush=True)
        failures += 0 if ok else 1

        # 3. Cuts between the list's commit and its removal.
        states = {}
        for n in range(1, args.rounds + 1):
            rows = [("05.03.2024", "08:%02d:%02d" % (n % 60, i % 60), "разрез %d строка %d" % (n, i), "")
                    for i in range(40)]
            # Both formats: a list this version wrote, and one an earlier version left at an upgrade.
            if n % 2:
                write_old_list(spill, rows)
            else:
                write_new_list(spill, rows, rng.randrange(1, 1 << 31))
            os.environ["LD_PRELOAD"] = shim
            try:
                p = Program(norva, os.path.join(demo, "root"), app, [])
            finally:
                del os.environ["LD_PRELOAD"]
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not stopped(p.proc.pid) and p.proc.poll() is None:
                time.sleep(0.005)
            seen = stopped(p.proc.pid)
            copy = os.path.join(work, "cut.img")
            run("dd", "if=" + disk.device, "of=" + copy, "bs=4M", "iflag=direct", "status=none")
            p.proc.send_signal(signal.SIGKILL)
            p.proc.send_signal(signal.SIGCONT)
            p.stop()
            run("e2fsck", "-fy", copy, check=False)
            after = Image(copy, os.path.join(work, "cut"))
            try:
                cut_app = os.path.join(after.mount, "demo", "app")
                cut_archive = os.path.join(cut_app, "archive3.db")
                db = sqlite3.connect(cut_archive)
                db.execute("SELECT COUNT(*) FROM event_msg").fetchall()
                db.close()
                committed = sum(1 for r in archive_rows(cut_archive) if r[2].startswith("разрез %d " % n))
                left = os.path.exists(cut_app + "/archive3.db.unwritten")
                state = ("list left, rows committed" if left and committed else
                         "list left, rows not committed" if left else "list removed")
                states[state] = states.get(state, 0) + 1
                q = start_program(norva, os.path.join(after.mount, "demo"))
                time.sleep(1.0)
                if q:
                    q.stop()
                final = [r for r in archive_rows(cut_archive) if r[2].startswith("разрез %d " % n)]
                once = sorted(final) == sorted(r[:3] for r in rows)
                print(f"cut {n} ({'earlier' if n % 2 else 'current'} format): "
                      f"{'stopped at the list' + chr(39) + 's unlink' if seen else 'NOT stopped'}, {state} "
                      f"({committed} committed); "
                      f"after a start {len(final)} rows of 40 -> {'ok' if once and q else 'FAILED'}", flush=True)
                failures += 0 if once and q else 1
            finally:
                after.close()
            # The original goes on from a clean state.
            if os.path.exists(spill):
                q = start_program(norva, demo)
                time.sleep(1.0)
                if q:
                    q.stop()
        print("cut states: " + ", ".join(f"{k}: {v}" for k, v in sorted(states.items())))
    finally:
        feeder.close()
        disk.close()
        shutil.rmtree(work, ignore_errors=True)
    print(f"spill cases: {failures} failed")
    sys.exit(1 if failures else 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/rel")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--rate", type=int, default=420, help="lines per second (the link's rate)")
    parser.add_argument("--window", type=float, default=8.0, help="longest run before a cut, s")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--size-mb", type=int, default=128)
    parser.add_argument("--spill", action="store_true", help="the cases of the list of rows kept at a stop")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("archive_cut_loop: needs root (loop devices, mount)")
    own_network()
    norva = os.path.abspath(os.path.join(args.build, "app", "norva"))
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    print(f"program {norva}, {args.rounds} cuts, {args.rate} lines/s, seed {seed}")
    if args.spill:
        spill_cases(args, norva, rng)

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
