#!/usr/bin/env bash
# Installs the Debian packages the suite builds, runs and tests with. Sourced by scripts/test and
# scripts/demo; installs only what is missing, so a prepared machine does nothing here.
set -euo pipefail

ULVEX_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev openssl
  libplist-dev
  libusb-1.0-0-dev
  libevent-dev
  qt6-base-dev fonts-wqy-zenhei
  unifont
  libxml2-utils
  opensc libengine-pkcs11-openssl gnutls-bin python3-pykcs11
  softhsm2
  chromium nlohmann-json3-dev
  pkexec polkitd
)

ulvex_install_deps() {
  local missing=()
  for p in "${ULVEX_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
