#!/usr/bin/env bash
# Configures and builds the whole suite with every core.
#   scripts/build.sh                 the suite, into build/
#   scripts/build.sh --sanitizers    the suite under AddressSanitizer and
#                                    UndefinedBehaviorSanitizer, into build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--sanitizers" ]; then
  dir=build-asan
  options=(-DCMAKE_BUILD_TYPE=Debug -DTOVRIK_ASAN=ON)
else
  dir=build
  options=(-DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}")
fi
echo "== configuring ($dir/, ${options[*]})"
cmake -S . -B "$dir" "${options[@]}" >/dev/null
echo "== building $dir/ with $(nproc) jobs"
cmake --build "$dir" -j"$(nproc)"
