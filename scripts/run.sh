#!/usr/bin/env bash
# Installs what is missing, builds the program alone (the test command builds the tests and the
# benchmarks), installs Полочник for this user (~/.local, or $POLOCHNIK_PREFIX) and starts the
# installed program with the files and folders given here. Its catalog and archive files live
# beside it, in <prefix>/lib/polochnik/, out of reach of a rebuild or a clean of build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh program
scripts/build.sh program
program=$(scripts/install.sh)
exec "$program" "$@"
