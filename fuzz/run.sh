#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer into build-fuzz/ and runs each for the given
# number of seconds (60 by default), starting from its seed corpus in fuzz/corpus/<target>/.
# New inputs found go to build-fuzz/corpus/; a crash is kept as build-fuzz/findings/<target>-*
# and makes this script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
scripts/deps.sh fuzz
CXX=clang++ cmake -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)"
mkdir -p build-fuzz/findings
status=0
for seeds in fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  mkdir -p "build-fuzz/corpus/$target"
  echo "== $target: ${seconds} s"
  if ! build-fuzz/"fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
       -rss_limit_mb=4096 -artifact_prefix="build-fuzz/findings/$target-" \
       "build-fuzz/corpus/$target" "$seeds" 2>"build-fuzz/$target.log"; then
    status=1
    echo "   FOUND: see build-fuzz/$target.log and build-fuzz/findings/"
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added)' "build-fuzz/$target.log" | sed 's/^/   /' || true
done
exit $status
