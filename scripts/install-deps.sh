#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the sample run need.
# Idempotent: only what is missing is fetched.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  qt6-base-dev qt6-base-dev-tools qt6-5compat-dev
  qt6-serialport-dev qt6-websockets-dev qt6-declarative-dev qt6-svg-dev libqt6svg6
  qt6-l10n-tools qt6-translations-l10n
  libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-mysql libqt6sql6-odbc postgresql mariadb-server
  libsqlite3-dev libbenchmark-dev libssl-dev libmosquitto-dev mosquitto openssl zlib1g-dev
  socat procps psmisc python3 gdb
  fonts-dejavu-core python3-websockets chromium
  xvfb xauth trayer qt6-qpa-plugins
  ccache lld mold
  qt6-multimedia-dev qt6-speech-dev qt6-speech-speechd-plugin
  speech-dispatcher speech-dispatcher-espeak-ng espeak-ng pulseaudio pulseaudio-utils
)

# One dpkg-query for the whole list; a package it does not print as installed is missing.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null \
  | awk '$NF == "installed" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  if ! grep -qx -- "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}; run this script as root." >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
