#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# GUI tests run under a virtual X display, one at a time.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh
echo "== running the tests"
cd build
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --output-on-failure -j"$(nproc)" "$@"
