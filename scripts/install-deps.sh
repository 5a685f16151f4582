#!/usr/bin/env bash
# Installs every Debian package that building, testing and running velmo need.
# Idempotent: quiet and quick when everything is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qtbase5-private-dev libqt5sql5-sqlite
  libglib2.0-dev
  libkmod-dev
  librpm-dev rpm
  libpam0g-dev libpam-wrapper pamtester
  libssl-dev libsqlite3-dev sqlite3
  libgtest-dev
  dbus dbus-bin libglib2.0-bin libdbus-1-dev
  locales
  util-linux binutils acl
  strace
  shared-mime-info
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The daemon sets LC_ALL=en_US.UTF-8 at start; make sure that locale exists.
if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
  echo "install-deps: generating en_US.UTF-8"
  if ! grep -q '^en_US.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'en_US.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi
