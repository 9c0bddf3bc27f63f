#!/bin/sh
# Builds the fuzz targets with clang, libFuzzer and AddressSanitizer/UBSan in
# build/fuzz and runs them side by side for a short while over their seed
# corpora.
#   sh fuzz/run-fuzz.sh [seconds per target, default 20]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DKL_BUILD_FUZZ=ON -DKL_BUILD_TESTS=OFF -DKL_BUILD_WINDOW_PROGRAMS=OFF \
  -DCMAKE_CXX_FLAGS="-O1 -g1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
targets="read_document message_parser"
# Both targets in one build, so their compiles share the cores.
cmake --build "$build" --target $(for target in $targets; do printf ' fuzz_%s' "$target"; done)
# The targets run side by side, each in the background; each run's
# diagnostics (one line per odd input) go to its log, whose end is shown
# when the run fails. New inputs go to a scratch folder; the seeds in the
# tree stay as they are.
for target in $targets; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  log="$build/fuzz_$target.log"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" "fuzz/corpus/$target" >"$log" 2>&1 &
  eval "pid_$target=$!"
done
failed=0
for target in $targets; do
  log="$build/fuzz_$target.log"
  if eval "wait \$pid_$target"; then
    echo "fuzz_$target: $(grep -m1 'stat::number_of_executed_units' "$log" || echo done)"
  else
    tail -n 60 "$log"
    echo "fuzz_$target failed"
    failed=1
  fi
done
exit "$failed"
