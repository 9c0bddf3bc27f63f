#!/bin/sh
# Builds the fuzz targets with clang, libFuzzer and AddressSanitizer/UBSan in
# build/fuzz and runs each one for a short while over its seed corpus.
#   sh fuzz/run-fuzz.sh [seconds per target, default 20]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DKL_BUILD_FUZZ=ON -DKL_BUILD_TESTS=OFF -DKL_BUILD_WINDOW_PROGRAMS=OFF \
  -DCMAKE_CXX_FLAGS="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
for target in read_document message_parser; do
  cmake --build "$build" --target "fuzz_$target"
  # New inputs go to a scratch folder; the seeds in the tree stay as they are.
  work="$build/corpus/$target"
  mkdir -p "$work"
  # The targets' own diagnostics (one line per odd input) go to a log; its
  # end is shown when a run fails.
  log="$build/fuzz_$target.log"
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz_$target: $(grep -m1 'stat::number_of_executed_units' "$log" || echo done)"
  else
    tail -n 60 "$log"
    echo "fuzz_$target failed"
    exit 1
  fi
done
