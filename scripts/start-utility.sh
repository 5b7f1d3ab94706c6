#!/usr/bin/env bash
# Starts the utility from the program folder on the software token.
#
# The token's state lives in build/demo-token (override with VEXOTOKEN_DIR);
# its first use plugs in two readers, one holding a blank card. Plug cards in
# and out while the window runs, for example:
#   VEXOTOKEN_DIR=build/demo-token build/bin/vexotoken remove "Vexo Virtual Reader 0"
#   VEXOTOKEN_DIR=build/demo-token build/bin/vexotoken insert "Vexo Virtual Reader 1"
#
# Without a display the utility runs under a virtual X server for a few
# seconds, and a picture of its window is saved as build/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="$PWD/build/bin"
# The key storage provider's registration, as its installer writes it.
if [ -x "$BIN/tovrikreg" ]; then
  echo "== registering the key storage provider (Aliases, Default Key Length)"
  PROVIDER_KEY='HKLM\SYSTEM\CurrentControlSet\Control\Cryptography\Providers\Tarvello KSP v1.0'
  "$BIN/tovrikreg" set "$PROVIDER_KEY" Aliases REG_MULTI_SZ 'Tarvello KSP v1.0'
  "$BIN/tovrikreg" set "$PROVIDER_KEY" 'Default Key Length' REG_DWORD 2048
fi
UTILITY="$BIN/Tovrik(BR)"
if [ ! -x "$UTILITY" ]; then
  echo "The utility is not part of this build yet: build/bin holds only the libraries and tools built so far:"
  ls "$BIN"
  exit 0
fi

export VEXOTOKEN_DIR="${VEXOTOKEN_DIR:-$PWD/build/demo-token}"
mkdir -p "$VEXOTOKEN_DIR"
echo "== software token state: $VEXOTOKEN_DIR"
"$BIN/vexotoken" status

if [ -n "${DISPLAY:-}" ]; then
  echo "== starting the utility"
  exec "$UTILITY" "$@"
fi

echo "== no display: running the utility under Xvfb and saving build/screenshot.png"
SHOT="$PWD/build/screenshot.png"
export UTILITY SHOT
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1
  "$UTILITY" &
  app=$!
  # Wait (at most 20 s) until the main window shows its first slot list.
  # The caption holds an accented letter, which xwininfo prints only under a
  # UTF-8 locale: C.UTF-8 is part of the C library on every machine, whatever
  # locale (or none) the caller has.
  for _ in $(seq 1 100); do
    if LC_ALL=C.UTF-8 xwininfo -root -tree 2>/dev/null | grep -q "TVL Gerenciador de Certificados"; then break; fi
    sleep 0.2
  done
  sleep 2
  import -window root "$SHOT"
  kill "$app"
  wait "$app" 2>/dev/null || true
'
echo "== screenshot saved: $SHOT"
