#!/usr/bin/env python3
"""A new fire behind a window that holds the front: when its tile comes into view.

Runs the Xvfb table of the app test program (XvfbHolderE2eTest: the password
dialog answered and cancelled, the message window opened from a tile, from the
all-events list and from the journal and left with "Выход", the zone keypad
answered, cancelled and left alone) once per given `norva` program, through
NORVA_XVFB_PROGRAM, and prints one table: per row and program, whether the row
passed and the seconds from the window's close (for the keypad left alone, from
the fire line) to the fire's tile in view on the main screen, as the test
prints them ("-" when the tile never came into view within the test's bound).

  tools/owed_return_figures.py build/dev/tests/norva_app_tests before=/tmp/old/norva after=build/rel/app/norva

Exits 1 when a row of the last program failed.
"""

import os
import re
import subprocess
import sys

LINE = re.compile(r"Плитка в виду через (-?[0-9.]+) с: (\w+)")
RESULT = re.compile(r"\[\s+(OK|FAILED)\s+\] EveryWindowThatHoldsTheFront/XvfbHolderE2eTest\.\w+/(\w+)")


def run(tests, program):
    env = dict(os.environ, NORVA_XVFB_PROGRAM=os.path.abspath(program))
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    done = subprocess.run(
        [tests, "--gtest_filter=EveryWindowThatHoldsTheFront/XvfbHolderE2eTest.*"],
        env=env, capture_output=True, text=True, check=False)
    seconds, passed = {}, {}
    for line in done.stdout.splitlines():
        if m := LINE.search(line):
            seconds[m.group(2)] = float(m.group(1))
        if m := RESULT.search(line):
            passed[m.group(2)] = m.group(1) == "OK"
    return seconds, passed


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tests = sys.argv[1]
    programs = [arg.split("=", 1) if "=" in arg else (arg, arg) for arg in sys.argv[2:]]
    results = {name: run(tests, path) for name, path in programs}
    rows = []
    for _, (seconds, passed) in results.items():
        for row in list(seconds) + list(passed):
            if row not in rows:
                rows.append(row)
    header = "| row | " + " | ".join(f"{name}: result | {name}: s to tile" for name, _ in programs) + " |"
    print(header)
    print("|" + "---|" * (1 + 2 * len(programs)))
    for row in rows:
        cells = []
        for name, _ in programs:
            seconds, passed = results[name]
            s = seconds.get(row)
            cells.append("pass" if passed.get(row) else "FAIL")
            cells.append("-" if s is None or s < 0 else f"{s:.2f}")
        print(f"| {row} | " + " | ".join(cells) + " |")
    last_seconds, last_passed = results[programs[-1][0]]
    return 0 if rows and all(last_passed.get(row) for row in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
