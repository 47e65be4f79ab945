#!/usr/bin/env bash
# Builds the panel with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test. Works without a display: Qt runs on its offscreen platform.
set -euo pipefail

cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The interop test's client downloads while the build compiles: on a fresh
# machine that is minutes of waiting on the network.
ua_log="$(mktemp)"
bash scripts/ua_client.sh >"$ua_log" 2>&1 &
ua_pid=$!

build=build/asan
# The OPC UA server switched on, so its end-to-end test runs the real program;
# the test hooks let the end-to-end tests shorten the panel's second, grab its
# screen and move its Modbus port. The same build links norva_hookless, the
# program as it ships without the hooks: a test checks that it ignores them.
# Line tables only (-g1): sanitizer reports keep their file:line, the objects
# are a quarter to two thirds smaller and compile a little faster.
# A unity build: a few sources per compiler run instead of one, so the Qt,
# standard and test headers are parsed and instantiated far fewer times.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVA_SANITIZE=ON -DNORVA_OPCUA=ON \
      -DNORVA_TEST_HOOKS=ON -DNORVA_HOOKLESS_PROGRAM= -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DNORVA_UNITY=ON \
      -DNORVA_WERROR=ON
cmake --build "$build" --parallel "$(nproc)"
ua_status=0
wait "$ua_pid" || ua_status=$?
cat "$ua_log"
rm -f "$ua_log"
[ "$ua_status" -eq 0 ] || exit "$ua_status"

export QT_QPA_PLATFORM=offscreen
# Qt wants a private runtime directory; root in CI often has none.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ] || [ ! -w "${XDG_RUNTIME_DIR}" ]; then
  XDG_RUNTIME_DIR="$(mktemp -d)"
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
ctest --test-dir "$build" --output-on-failure --timeout 300 --parallel "$(nproc)"
