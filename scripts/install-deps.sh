#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Run as root on Debian 12.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev fonts-dejavu-core
  libxcb1-dev
  libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libspandsp-dev libtiff-dev libtiff-tools efax
  libsqlite3-dev
  python3 python3-aiosmtpd
  poppler-utils
  xvfb xdotool x11-apps x11-utils imagemagick openbox at-spi2-core dbus-x11 python3-pyatspi
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
