#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when one is missing.
set -euo pipefail

packages=(
  g++ cmake make pkg-config gettext
  libwxgtk3.2-dev libssl-dev libboost-dev libp11-kit-dev libx11-dev libpcsclite-dev
  libgtest-dev libgmock-dev clang-19 libclang-rt-19-dev llvm-19
  xvfb xauth fonts-dejavu-core fonts-liberation x11-apps x11-utils imagemagick
  opensc gnutls-bin softhsm2 openssl libengine-pkcs11-openssl libnss3-tools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "== all build and test packages are installed"
  exit 0
fi

echo "== installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# Through env, so that the setting passes sudo, which starts from a clean environment.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
