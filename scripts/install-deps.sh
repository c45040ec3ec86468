#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: when everything is installed it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
  # build
  build-essential g++ cmake make pkg-config
  # libraries
  libcurl4-openssl-dev libcivetweb-dev libmicrohttpd-dev libexpat1-dev
  libboost-json1.81-dev libboost-url1.81-dev
  libre2-dev libssl-dev zlib1g-dev
  libprotobuf-dev protobuf-compiler
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev wrk prometheus curl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
