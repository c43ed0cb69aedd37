#!/usr/bin/env bash
# Configures and builds into build/; the program lands at build/polochnik.
#   scripts/build.sh           everything: the program, the tests and the benchmarks
#   scripts/build.sh program   the program alone, for scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = program ]; then
  # A build folder made here for the program alone leaves out the tests and the benchmarks (and
  # the packages they need); one that has them keeps them for the test command, which builds them.
  [ -f build/CMakeCache.txt ] ||
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOLOCHNIK_TESTS=OFF -DPOLOCHNIK_BENCH=OFF >/dev/null
  cmake --build build -j"$(nproc)" --target polochnik
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOLOCHNIK_TESTS=ON -DPOLOCHNIK_BENCH=ON >/dev/null
  cmake --build build -j"$(nproc)"
fi
