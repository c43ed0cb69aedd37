#!/usr/bin/env bash
# Builds and runs the benchmarks; pass the number of files (default 100000).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
QT_QPA_PLATFORM=offscreen build/bench/bench_files_list "$@"
