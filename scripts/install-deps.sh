#!/usr/bin/env bash
# Brings a fresh Debian 12 machine to a state where the project builds, tests and runs.
# Idempotent: a second run only confirms what is there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang-format git
  # the fuzz targets (libFuzzer comes with clang 16's runtime libraries)
  clang-16 libclang-rt-16-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libboost1.81-dev libssl-dev nlohmann-json3-dev libexpat1-dev libcups2-dev libqpdf-dev
  libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev libtiff-dev libstb-dev libexif-dev
  libspdlog-dev libfmt-dev libbrotli-dev zlib1g-dev libicu-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  # the test lab's real peers and tools
  cups cups-client cups-ipp-utils cups-filters ghostscript sane-utils sane-airscan
  snmp snmpd socat avahi-daemon avahi-utils dbus wsdd lpr net-tools iproute2 nftables
  poppler-utils qpdf openssl libtiff-tools
  # the benchmarks' comparison peers
  img2pdf
  # the front end
  webkit2gtk-driver xvfb xauth
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # Services in the lab are started by the tests themselves, never at install time.
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  $SUDO rm -f /usr/sbin/policy-rc.d
fi

# Node.js comes with the machine (NodeSource build); Debian's own only where none is there.
if ! command -v npm >/dev/null; then $SUDO apt-get install -y -qq nodejs npm; fi

# Front-end packages, when the front end exists; each build of the application builds the
# front end into its own build tree.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$ROOT/apps/desktop/ui/package-lock.json" ]; then
  (cd "$ROOT/apps/desktop/ui" && npm ci --no-audit --no-fund --loglevel=error)
fi
