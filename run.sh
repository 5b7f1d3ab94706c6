#!/usr/bin/env bash
# Installs what is missing, builds, and starts the utility on the software token.
# Without a display it starts it under a virtual X server and saves a screenshot.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh
exec scripts/start-utility.sh "$@"
