#!/bin/sh
# Runs every shape of the document reading benchmark in a process of its own,
# so that each read starts on fresh memory, and prints its figures with the
# process's peak resident memory (which includes the generated input).
#   sh bench/document/run-read-bench.sh [path of bench_read_document]
set -eu
BENCH=${1:-build/release/bench/document/bench_read_document}
[ -x "$BENCH" ] || { echo "no benchmark at $BENCH (cmake --build --preset release --target bench_read_document)"; exit 1; }
for shape in $("$BENCH" --list); do
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "  process peak resident memory %M KiB" "$BENCH" "$shape"
  else
    "$BENCH" "$shape"
  fi
done
