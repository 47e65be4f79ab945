#!/usr/bin/env python3
"""Power cuts during configuration installs of the real program.

Runs the real `norva` (a build with the test hooks) on a demo installation:
first installs archive A whole, then for each of N rounds starts the program
with "--install-config" naming archive B or A in turn, waits until the program
logs that the install starts, waits a random 0 to --window ms more and kills
it with SIGKILL (half the rounds 0 to 3 ms after the intent file appears,
just before the folders change places). After each kill it starts the program again without the
hook and checks what that start found: workingConf must equal one of the two
archives' trees exactly, the loops must load ("Конфигурация загружена") and
no staging folder or intent file may be left. Prints the table of kill
moments and findings; exits 1 when any round fails.

Runs in a network namespace of its own (the program listens on fixed ports),
re-executing itself under "unshare --net" when it is not already in one.

  tools/install_kill_loop.py --build build/asan [--rounds 20] [--seed N]
"""

import argparse
import os
import random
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
LOADED = "Конфигурация загружена"
INSTALLING = "Тестовый режим: установка архива конфигурации"
RECOVERY = "Конфигурация при запуске:"


def own_network():
    if os.environ.get("NORVA_KILL_LOOP_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=False)
        return
    env = dict(os.environ, NORVA_KILL_LOOP_NETNS="1")
    os.execvpe("unshare", ["unshare", "--net", sys.executable] + sys.argv, env)


class Program:
    """One run of norva, its log lines collected as they come."""

    def __init__(self, norva, root, app, extra):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ASAN_OPTIONS="detect_leaks=0")
        self.proc = subprocess.Popen(
            [norva, "--root", root, "--app-dir", app, "-platform", "offscreen"] + extra,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        self.lines = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def wait_for(self, text, timeout):
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    if text in line:
                        return line
                left = end - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self.reader.is_alive()):
                    return None
                self.cond.wait(min(left, 0.2))

    def find(self, text):
        with self.cond:
            return next((l for l in self.lines if text in l), None)

    def stop(self, sig=signal.SIGTERM, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(5)


def tree(folder):
    out = {}
    for base, dirs, files in os.walk(folder):
        for d in dirs:
            out[os.path.relpath(os.path.join(base, d), folder) + "/"] = b""
        for f in files:
            p = os.path.join(base, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, folder)] = fh.read()
    return out


def make_archive(tool, work, name, files):
    """files: relative path -> bytes; written through make_config_archive."""
    src = os.path.join(work, "src-" + name)
    args = [tool, os.path.join(work, name)]
    for rel, data in sorted(files.items()):
        p = os.path.join(src, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as fh:
            fh.write(data)
        folder, fname = os.path.split(rel)
        args += ["/" + folder + ("/" if folder else ""), fname, p]
    subprocess.run(args, check=True)
    return os.path.join(work, name)


def database(work, name, title):
    path = os.path.join(work, name)
    with open(os.path.join(REPO, "tests/fixtures/demo_config.sql"), encoding="utf-8") as fh:
        sql = fh.read()
    db = sqlite3.connect(path)
    db.executescript(sql)
    db.execute("UPDATE PPKP SET title = ? WHERE ppkp_id = 1", (title,))
    db.commit()
    db.close()
    with open(path, "rb") as fh:
        return fh.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(REPO, "build/asan"))
    ap.add_argument("--rounds", type=int, default=20)
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--window", type=float, default=0.0,
                    help="kill window after the install starts, ms (0: measured from the first install)")
    ap.add_argument("--keep", action="store_true", help="keep the demo folder")
    args = ap.parse_args()
    own_network()

    norva = os.path.join(args.build, "app/norva")
    archiver = os.path.join(args.build, "tools/make_config_archive")
    work = tempfile.mkdtemp(prefix="norva-kill-loop-")
    demo = os.path.join(work, "demo")
    subprocess.run(["bash", os.path.join(REPO, "scripts/prepare_demo.sh"), demo], check=True, cwd=REPO)
    root, app = os.path.join(demo, "root"), os.path.join(demo, "app")
    coproc = subprocess.Popen([sys.executable, os.path.join(HERE, "coproc_sim.py"), "--root", root,
                               "--script", "/dev/null"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.islink(os.path.join(root, "dev/ttyUSB0")):
            break
        time.sleep(0.1)

    # The two archives hold the same paths, so each one's tree is exact.
    trees = {
        "A": {"data.vantor": database(work, "a.db", "ППКП A"), "floors/plan.png": b"A" * 300000,
              "sounds/alarm.wav": b"a-wav" * 50000, "notes.txt": b"A\n"},
        "B": {"data.vantor": database(work, "b.db", "ППКП B"), "floors/plan.png": b"B" * 200000,
              "sounds/alarm.wav": b"b-wav" * 70000, "notes.txt": b"B\n"},
    }
    archives = {k: make_archive(archiver, work, k.lower() + ".vantor", v) for k, v in trees.items()}
    expected = {}
    for k, v in trees.items():
        t = dict(v)
        for rel in list(v):
            parts = rel.split("/")[:-1]
            for i in range(len(parts)):
                t["/".join(parts[: i + 1]) + "/"] = b""
        expected[k] = t
    working = os.path.join(app, "workingConf")

    def leftovers():
        return sorted(n for n in os.listdir(app) if n.startswith("workingConf."))

    def which_tree():
        now = tree(working)
        return next((k for k, t in expected.items() if now == t), "mix/other")

    # The first install, whole: A.
    p = Program(norva, root, app, ["--install-config=" + archives["A"]])
    start_line = p.wait_for(INSTALLING, 120)
    t0 = time.monotonic()
    done = p.wait_for("Архив конфигурации установлен", 60)
    took = (time.monotonic() - t0) * 1000
    p.stop()
    first_ok = start_line is not None and done is not None and which_tree() == "A"
    print(f"first install of A: {'ok' if first_ok else 'FAILED'}, install took {took:.0f} ms "
          f"(from the hook's line to the install's log line), workingConf = {which_tree()}")
    window = args.window or max(took * 1.5, 50.0)

    rng = random.Random(args.seed)
    rows = []
    failures = 0 if first_ok else 1
    for i in range(args.rounds):
        target = "B" if i % 2 == 0 else "A"
        before = which_tree()
        p = Program(norva, root, app, ["--install-config=" + archives[target]])
        hook = p.wait_for(INSTALLING, 120)
        # Half the rounds (each archive in turn) wait for the intent file, written just before the
        # folders change places, and kills 0 to 3 ms after it appears.
        intent = os.path.join(app, "workingConf.install")
        t_hook = time.monotonic()
        seen = None
        if i % 4 in (0, 3):
            delay = rng.uniform(0, window)
            time.sleep(delay / 1000)
        else:
            end = t_hook + 10
            while time.monotonic() < end and p.proc.poll() is None and not os.path.exists(intent):
                pass
            seen = (time.monotonic() - t_hook) * 1000
            time.sleep(rng.uniform(0, 3) / 1000)
            delay = (time.monotonic() - t_hook) * 1000
        ended_alone = p.proc.poll() is not None
        if not ended_alone:
            p.proc.send_signal(signal.SIGKILL)
        p.stop()
        installed_before_kill = p.find("Архив конфигурации установлен") is not None
        # The restart: what start-up found, the loops, the tree.
        r = Program(norva, root, app, [])
        loaded = r.wait_for(LOADED, 120)
        recovery = r.find(RECOVERY)
        r.stop()
        found = which_tree()
        left = leftovers()
        ok = hook is not None and found in ("A", "B") and loaded is not None and not left
        failures += 0 if ok else 1
        fell = "ended" if ended_alone else ("after install" if installed_before_kill else "during install")
        if seen is not None and not ended_alone:
            fell += f" (intent file seen at {seen:.1f} ms)"
        rows.append((i + 1, before, target, f"{delay:.1f}", fell,
                     recovery.split(RECOVERY, 1)[1].strip() if recovery else "nothing to do",
                     found, "yes" if loaded else "NO", ",".join(left) or "none", "ok" if ok else "FAIL"))

    print(f"seed {args.seed}, kill window {window:.0f} ms after the install starts, {args.rounds} rounds")
    print("| round | tree before | installing | killed at ms | kill fell | start-up recovery | workingConf | loops load | left over | result |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(str(c) for c in row) + " |")
    coproc.terminate()
    coproc.wait()
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("kept:", work)
    print("FAILED rounds:", failures if failures else 0)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
