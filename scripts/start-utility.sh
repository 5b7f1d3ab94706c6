#!/usr/bin/env bash
# Starts the utility from the program folder on the software token.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="$PWD/build/bin"
if [ ! -x "$BIN/Tovrik(BR)" ]; then
  echo "The utility is not part of this build yet: build/bin holds only the libraries and tools built so far:"
  ls "$BIN"
  exit 0
fi
exec "$BIN/Tovrik(BR)" "$@"
