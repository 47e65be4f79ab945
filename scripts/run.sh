#!/usr/bin/env bash
# Builds the panel (Release) and starts it on a demo installation under
# build/demo, with the co-processor stand-in at its serial port playing the
# demo's scripted lines. Extra arguments are passed to norva.
set -euo pipefail

cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=build/release
# NORVA_OPCUA=ON builds the panel with its OPC UA server (port 4840) switched on.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DNORVA_BUILD_TESTS=OFF -DNORVA_BUILD_BENCH=OFF -DNORVA_OPCUA="${NORVA_OPCUA:-OFF}" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target norva

demo=build/demo
bash scripts/prepare_demo.sh "$demo"

# The stand-in links its pty to <root>/dev/ttyUSB0 before the panel looks for
# the port, and plays tests/fixtures/coproc_demo.txt once: a fire alarm, a
# fault and a return to normal, then a second fire in zone 1 that starts its
# start-delay countdown. What the panel writes back goes to its log.
coproc_log="$demo/coproc.log"
python3 tools/coproc_sim.py --root "$PWD/$demo/root" --script tests/fixtures/coproc_demo.txt >"$coproc_log" 2>&1 &
coproc=$!
stop_coproc() {
  kill "$coproc" 2>/dev/null || true
  wait "$coproc" 2>/dev/null || true
}
trap stop_coproc EXIT

for _ in $(seq 100); do
  [ -L "$demo/root/dev/ttyUSB0" ] && break
  if ! kill -0 "$coproc" 2>/dev/null; then
    echo "run: the co-processor stand-in did not start:" >&2
    cat "$coproc_log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -L "$demo/root/dev/ttyUSB0" ]; then
  echo "run: the co-processor stand-in did not link $demo/root/dev/ttyUSB0" >&2
  exit 1
fi
echo "run: co-processor stand-in at $demo/root/dev/ttyUSB0, its output in $coproc_log"

args=(--root "$PWD/$demo/root" --app-dir "$PWD/$demo/app")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found, norva runs on Qt's offscreen platform (stop it with Ctrl+C)"
  args+=(-platform offscreen)
fi
rc=0
"$build/app/norva" "${args[@]}" "$@" || rc=$?
exit "$rc"
