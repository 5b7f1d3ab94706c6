#!/usr/bin/env bash
# Configures and builds the whole suite with every core.
#   scripts/build.sh                 the suite, into build/
#   scripts/build.sh --sanitizers    the suite under AddressSanitizer and
#                                    UndefinedBehaviorSanitizer, into build-asan/
#   scripts/build.sh --fuzz          the fuzz targets (clang, libFuzzer, the same
#                                    sanitizers), into build-fuzz/
set -euo pipefail
cd "$(dirname "$0")/.."
target=all
# Both sanitized builds use clang 19: its AddressSanitizer runtime holds its
# allocator across a fork, so a child forked while another thread allocates
# never finds the allocator's lock held; libFuzzer comes with it.
clang=(-DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19)
if [ "${1:-}" = "--sanitizers" ]; then
  dir=build-asan
  options=(-DCMAKE_BUILD_TYPE=Debug -DTOVRIK_ASAN=ON "${clang[@]}")
elif [ "${1:-}" = "--fuzz" ]; then
  # Only the fuzz targets and what they link.
  dir=build-fuzz
  options=(-DCMAKE_BUILD_TYPE=Debug -DTOVRIK_FUZZ=ON "${clang[@]}")
  target=fuzzers
else
  dir=build
  options=(-DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}")
fi
echo "== configuring ($dir/, ${options[*]})"
cmake -S . -B "$dir" "${options[@]}" >/dev/null
echo "== building $dir/ with $(nproc) jobs"
cmake --build "$dir" -j"$(nproc)" --target "$target"
