#!/usr/bin/env bash
# Configures and builds the whole suite into build/ with every core.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
echo "== configuring (build/, $BUILD_TYPE)"
cmake -S . -B build -DCMAKE_BUILD_TYPE="$BUILD_TYPE" >/dev/null
echo "== building with $(nproc) jobs"
cmake --build build -j"$(nproc)"
