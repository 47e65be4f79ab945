#!/usr/bin/env bash
# Builds the parsers' fuzz targets with clang and libFuzzer and runs each on a
# copy of its corpus. Run by hand; CI only replays the corpus (ctest).
#   scripts/fuzz.sh [seconds per target] [target...]
# FUZZ_SECONDS gives the seconds when no argument does (default 60). A crash,
# a failed check, a leak or running out of memory fails the script; the input
# is kept in build/fuzz/findings/<target>/.
set -euo pipefail

cd "$(dirname "$0")/.."
bash scripts/setup.sh fuzz

seconds="${1:-${FUZZ_SECONDS:-60}}"
shift || true
build=build/fuzz
corpus_root=tests/fuzz/corpus

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$corpus_root"/*/; do
    targets+=("$(basename "$dir")")
  done
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DNORVA_FUZZ=ON -DNORVA_BUILD_BENCH=OFF -DNORVA_WERROR=ON >/dev/null
cmake --build "$build" --target norva_fuzz_targets --parallel "${FUZZ_JOBS:-$(nproc)}"

failed=()
for target in "${targets[@]}"; do
  exe="$build/tests/fuzz/norva_fuzz_$target"
  if [ ! -x "$exe" ]; then
    echo "fuzz: no program for $target ($exe)" >&2
    failed+=("$target")
    continue
  fi
  # libFuzzer adds what it finds to the corpus folder: it works on a copy.
  work="$build/corpus/$target"
  findings="$build/findings/$target"
  rm -rf "$work"
  mkdir -p "$work" "$findings"
  cp "$corpus_root/$target"/* "$work"/
  echo "fuzz: $target for ${seconds} s"
  if ! "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$work" >"$build/$target.log" 2>&1; then
    tail -n 40 "$build/$target.log" >&2
    failed+=("$target")
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$build/$target.log" || true
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (inputs in $build/findings/)" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran clean"
