#!/usr/bin/env bash
# Builds the panel and its tests with ThreadSanitizer in build/tsan and runs
# the suite. Run by hand; a report from the panel's own code fails its test.
#   scripts/tsan.sh [ctest arguments...]
# Qt itself is not built with the sanitizer, so its own locking is invisible
# to it: scripts/tsan.supp silences the reports that lie wholly inside Qt.
set -euo pipefail

cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The OPC UA interop test's client downloads while the build compiles.
ua_log="$(mktemp)"
bash scripts/ua_client.sh >"$ua_log" 2>&1 &
ua_pid=$!

build=build/tsan
# The same configuration as scripts/test.sh's (a unity build with line tables
# only, the OPC UA server and the test hooks), so the same tests run, with
# norva_hookless beside norva for the test that the shipped program ignores the
# hooks; TSAN_JOBS build jobs at once (default: one per core).
# GCC's maybe-uninitialized analysis misfires on sanitizer code at -O1 (a
# std::optional<int> that is checked before use): it stays a warning here.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVA_BUILD_BENCH=OFF -DNORVA_OPCUA=ON \
  -DNORVA_TEST_HOOKS=ON -DNORVA_HOOKLESS_PROGRAM= -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DNORVA_UNITY=ON -DNORVA_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer -O1 -Wno-error=maybe-uninitialized" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$build" --parallel "${TSAN_JOBS:-$(nproc)}"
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
# The whole-program tests start the panel and its tools through QProcess, which
# forks a threaded test and execs at once; the sanitizer would end the test at
# that fork (die_after_fork), though nothing runs between fork and exec.
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 ${TSAN_OPTIONS:-}"
# The sanitizer makes the tests 5 to 15 times slower: each gets three times
# scripts/test.sh's bound (TSAN_TIMEOUT_SCALE changes the factor).
ctest --test-dir "$build" --output-on-failure --timeout "$((300 * ${TSAN_TIMEOUT_SCALE:-3}))" \
      --parallel "$(nproc)" "$@"
