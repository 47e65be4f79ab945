#!/usr/bin/env bash
# Runs one figure tool of tools/ once, briefly, on the build's program, so a
# change that breaks the tool shows in CI instead of at the next measurement.
#   run_figure_tool.sh [--needs netns|mount|loop] [--figures] [--expect REGEX]... -- TOOL [ARGS...]
# A tool that shows a Python exception (its own or a child's), ends in any way but 0 (or 1 with
# --figures), or without printing every --expect fails the test. --figures:
# the tool measures time, and a sanitizer build's times on a machine running
# the suite beside it say nothing, so a figure that falls short (the tool's
# exit 1) passes; the table is printed either way. Where the machine lacks
# what the tool needs, the test skips (exit 77) and says why.
set -uo pipefail

needs=netns
figures=0
expect=()
while [ $# -gt 0 ]; do
  case "$1" in
    --needs) needs="$2"; shift 2 ;;
    --figures) figures=1; shift ;;
    --expect) expect+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "run_figure_tool: unknown option $1" >&2; exit 2 ;;
  esac
done

skip() {
  echo "skipped: $(basename "$1") $2"
  exit 77
}
# Every tool runs the program on its fixed ports in a network namespace of its own.
unshare --net true 2>/dev/null || skip "$1" "needs a network namespace of its own (unshare --net: root)"
case "$needs" in
  netns) ;;
  mount)
    unshare --net --mount true 2>/dev/null || skip "$1" "needs a mount namespace of its own (unshare --mount: root)" ;;
  loop)
    [ "$(id -u)" -eq 0 ] || skip "$1" "needs root (loop devices, mount)"
    for cmd in losetup mkfs.ext4 e2fsck; do
      command -v "$cmd" >/dev/null || skip "$1" "needs $cmd"
    done
    losetup --find >/dev/null 2>&1 || skip "$1" "needs a free loop device" ;;
  *) echo "run_figure_tool: unknown need $needs" >&2; exit 2 ;;
esac

# Nothing written into the source tree.
export PYTHONDONTWRITEBYTECODE=1
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
python3 "$@" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}

failed=0
if grep -q 'Traceback (most recent call last)' "$out"; then
  echo "run_figure_tool: FAILED: the tool raised an exception"
  failed=1
fi
if [ "$rc" -ne 0 ] && ! { [ "$figures" -eq 1 ] && [ "$rc" -eq 1 ]; }; then
  echo "run_figure_tool: FAILED: the tool ended with $rc"
  failed=1
fi
for pattern in "${expect[@]}"; do
  if ! grep -Eq -- "$pattern" "$out"; then
    echo "run_figure_tool: FAILED: no line matches: $pattern"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && [ "$rc" -eq 1 ] && echo "run_figure_tool: a figure fell short (exit 1): not checked on this build"
exit "$failed"
