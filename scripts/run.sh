#!/usr/bin/env bash
# Installs what is missing, builds, installs Полочник for this user (~/.local, or $POLOCHNIK_PREFIX)
# and starts the installed program. Its catalog and archive files live beside it, in
# <prefix>/lib/polochnik/, out of reach of a rebuild or a clean of build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
program=$(scripts/install.sh)
exec "$program"
