#!/usr/bin/env bash
# Builds the panel (Release) and starts it on a demo installation under
# build/demo. Extra arguments are passed to norva.
set -euo pipefail

cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DNORVA_BUILD_TESTS=OFF -DNORVA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target norva

bash scripts/prepare_demo.sh build/demo

args=(--root "$PWD/build/demo/root" --app-dir "$PWD/build/demo/app")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found, norva runs on Qt's offscreen platform (stop it with Ctrl+C)"
  args+=(-platform offscreen)
fi
exec "$build/app/norva" "${args[@]}" "$@"
