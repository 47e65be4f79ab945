#!/usr/bin/env python3
"""Crafted install intent files against the real program's start-up.

For each row, plants folders and a `workingConf.install` that names something
the installer never writes (a backup outside the app folder, "..", a link, a
file where a folder belongs, a foreign identity), starts the real `norva`
(--root/--app-dir on a demo folder) until it logs its start-up recovery and
loads its installation, stops it and checks: the line says the file was
refused, the file is kept aside, the folder outside the app folder and the
app folder itself are byte for byte as before, and the loops still load the
configuration in place. Prints one table row per case; exits 1 when any fails.

Runs in a network namespace of its own (the program listens on fixed ports).

  tools/crafted_intent_run.py --build build/asan
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from install_kill_loop import LOADED, RECOVERY, Program, own_network  # noqa: E402

STAGING = "workingConf.incoming-Ab12Cd"


def snapshot(folder):
    """Every entry under folder: a link as its target, a file as its bytes, a folder as ''."""
    out = {}
    if not os.path.lexists(folder):
        return out
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            p = os.path.join(base, name)
            rel = os.path.relpath(p, folder)
            if os.path.islink(p):
                out[rel] = "-> " + os.readlink(p)
            elif os.path.isdir(p):
                out[rel + "/"] = ""
            else:
                with open(p, "rb") as fh:
                    out[rel] = fh.read()
    return out


def ino(path):
    return str(os.lstat(path).st_ino)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(REPO, "build/asan"))
    args = ap.parse_args()
    own_network()
    norva = os.path.join(args.build, "app/norva")
    work = tempfile.mkdtemp(prefix="norva-crafted-intent-")
    demo = os.path.join(work, "demo")
    outside = os.path.join(work, "outside")
    subprocess.run(["bash", os.path.join(REPO, "scripts/prepare_demo.sh"), demo], check=True, cwd=REPO,
                   stdout=subprocess.DEVNULL)
    root, app = os.path.join(demo, "root"), os.path.join(demo, "app")
    working = os.path.join(app, "workingConf")
    kept = os.path.join(app, "oldConfs")
    staging = os.path.join(app, STAGING)
    intent = os.path.join(app, "workingConf.install")
    pristine = os.path.join(work, "workingConf.pristine")
    shutil.copytree(working, pristine)

    def reset():
        for name in os.listdir(app):
            p = os.path.join(app, name)
            if os.path.isdir(p) and not os.path.islink(p):
                shutil.rmtree(p)
            else:
                os.remove(p)
        shutil.rmtree(outside, ignore_errors=True)
        os.makedirs(os.path.join(outside, "mine"))
        with open(os.path.join(outside, "mine", "own.txt"), "w") as fh:
            fh.write("outside\n")
        with open(os.path.join(outside, "victim.txt"), "w") as fh:
            fh.write("the outside file\n")
        os.makedirs(kept)
        shutil.copytree(pristine, working)

    def app_view():
        # What start-up could move or remove; the running program writes its own files beside them.
        view = {"oldConfs": snapshot(kept) if not os.path.islink(kept) else "-> " + os.readlink(kept),
                "staging": snapshot(staging) if not os.path.islink(staging) else "-> " + os.readlink(staging),
                "workingConf": os.lstat(working).st_ino if os.path.lexists(working) else None}
        with open(os.path.join(working, "data.vantor"), "rb") as fh:
            view["data.vantor"] = fh.read()
        if os.path.isfile(staging) and not os.path.islink(staging):
            with open(staging, "rb") as fh:
                view["staging"] = fh.read()
        return view

    def write(path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as fh:
            fh.write(text)

    def old_tree_in_staging():
        shutil.copytree(pristine, staging)

    def row_backup_outside():
        write(os.path.join(staging, "authorized_keys"), "ssh-ed25519 attacker\n")
        return (f"staging={STAGING}\nbackup={outside}/root/.ssh\n"
                f"old={ino(staging)}\nnew={ino(working)}\n")

    def row_backup_dotdot():
        old_tree_in_staging()
        return (f"staging={STAGING}\nbackup=oldConfs/../../../outside/taken\n"
                f"old={ino(staging)}\nnew={ino(working)}\n")

    def row_staging_dotdot():
        return f"staging={STAGING}/../../../outside/mine\nnew={ino(os.path.join(outside, 'mine'))}\n"

    def row_staging_link():
        os.symlink(os.path.join(outside, "mine"), staging)
        return f"staging={STAGING}\nbackup=oldConfs/taken\nold={ino(staging)}\nnew={ino(working)}\n"

    def row_staging_file():
        write(staging, "attacker text\n")
        return (f"staging={STAGING}\nbackup={outside}/victim.txt\n"
                f"old={ino(staging)}\nnew={ino(working)}\n")

    def row_kept_link():
        os.rmdir(kept)
        os.symlink(os.path.join(outside, "mine"), kept)
        old_tree_in_staging()
        return f"staging={STAGING}\nbackup=oldConfs/taken\nold={ino(staging)}\nnew={ino(working)}\n"

    def row_foreign():
        old_tree_in_staging()
        return (f"staging={STAGING}\nbackup=oldConfs/taken\n"
                f"old={ino(os.path.join(outside, 'mine'))}\nnew={ino(outside)}\n")

    def row_intent_link():
        os.symlink(os.path.join(outside, "victim.txt"), intent)
        return None

    rows = [
        ("backup outside, a whole path (root/.ssh)", row_backup_outside),
        ("backup out of oldConfs by ..", row_backup_dotdot),
        ("staging out of the app folder by ..", row_staging_dotdot),
        ("staging a link to an outside folder", row_staging_link),
        ("staging a file of attacker text, backup an outside file", row_staging_file),
        ("oldConfs a link to an outside folder", row_kept_link),
        ("a foreign identity", row_foreign),
        ("the intent file a link to an outside file", row_intent_link),
    ]
    results = []
    failures = 0
    for name, build in rows:
        reset()
        text = build()
        if text is not None:
            write(intent, text)
        before_outside = snapshot(outside)
        before_app = app_view()
        p = Program(norva, root, app, [])
        line = p.wait_for(RECOVERY, 120)
        loaded = p.wait_for(LOADED, 120)
        p.stop()
        aside = sorted(n for n in os.listdir(app) if n.startswith("workingConf.install.rejected-"))
        outside_same = snapshot(outside) == before_outside
        app_same = app_view() == before_app
        refused = line is not None and "отклонён" in line
        ok = refused and outside_same and app_same and len(aside) == 1 and not os.path.lexists(intent) and loaded
        failures += 0 if ok else 1
        said = line.split(RECOVERY, 1)[1].strip() if line else "no recovery line"
        results.append((name, said, "yes" if outside_same else "CHANGED", "yes" if app_same else "CHANGED",
                        ", ".join(aside) or "none", "yes" if loaded else "NO", "ok" if ok else "FAIL"))

    print("| crafted intent | start-up's line | outside unchanged | app folder unchanged | kept aside | loops load | result |")
    print("|---|---|---|---|---|---|---|")
    for r in results:
        print("| " + " | ".join(r) + " |")
    shutil.rmtree(work, ignore_errors=True)
    print("FAILED rows:", failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
