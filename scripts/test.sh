#!/usr/bin/env bash
# Installs what is missing, builds and runs every test headless: window tests on Qt's offscreen
# platform, and the few that need a real display under an Xvfb started here. The whole suite
# runs twice: in the program's own build, and in a second build (build-asan/) under
# AddressSanitizer and UndefinedBehaviorSanitizer, where any finding fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOLOCHNIK_BENCH=OFF \
      -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" >/dev/null
cmake --build build-asan -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -e
  echo "== tests"; (cd build && ctest --output-on-failure -j2)
  echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"; (cd build-asan && ctest --output-on-failure -j2)'
