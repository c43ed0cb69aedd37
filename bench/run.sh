#!/usr/bin/env bash
# Builds the program and runs the benchmark on generated trees; prints the table on stdout.
#   bench/run.sh [N...] [--runs R] [--markdown]      (default: 100000 files, 5 runs)
# The trees are kept under /tmp/polochnik-bench (or $POLOCHNIK_BENCH_DIR) for later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >&2
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
QT_QPA_PLATFORM=offscreen build/bench/bench_polochnik "$@"
