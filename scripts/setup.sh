#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main job need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake pkg-config binutils
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  lv2-dev liblilv-dev lilv-utils sordi
  libsndfile1-dev
  libeigen3-dev nlohmann-json3-dev
  libflac++-dev libsamplerate0-dev
  ffmpeg lv2file
  jalv jackd2 libjack-jackd2-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || true
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
