#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test;
# with the argument "bench" also what `make bench` needs (the load tool, the
# Go toolchain and client library of the reference exporter, the harness's
# interpreter, libdeflate for the gzip comparison, valgrind for instruction
# counts, openssl for the certificate of bench/secure_scrape.sh), with
# "fuzz" clang and its fuzzing runtime for `make fuzz`, with "stress" what
# `make load`, `make soak` and `make memcheck` need (valgrind, gdb).
# Idempotent: when everything is installed it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
  # build
  build-essential g++ cmake make pkg-config
  # libraries
  libcivetweb-dev libmicrohttpd-dev libexpat1-dev
  libboost-json1.81-dev libboost-url1.81-dev
  libre2-dev zlib1g-dev
  libprotobuf-dev protobuf-compiler
  # GnuTLS, the one TLS library: of the router's https (libcurl's GnuTLS
  # build), of /metrics (under libmicrohttpd), and MD5, HMAC and random
  # bytes; the web configuration file, bcrypt of basic authentication
  # (libxcrypt)
  libcurl4-gnutls-dev libgnutls28-dev libyaml-cpp-dev libcrypt-dev
  # tests and micro benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev prometheus curl
  # the Debian package (cpack, dpkg-shlibdeps, file) and the unit checks (systemd-analyze)
  dpkg-dev file systemd
)

BENCH_PACKAGES=(
  wrk python3 golang-go golang-github-prometheus-client-golang-dev libdeflate-dev valgrind openssl
)

# libFuzzer, ASan/UBSan runtimes and the symbolizer for their reports.
FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev llvm-16)

# make memcheck (valgrind) and the soak's optional heap figures (gdb)
STRESS_PACKAGES=(
  valgrind gdb
)

for list in "$@"; do
  case "$list" in
    bench) PACKAGES+=("${BENCH_PACKAGES[@]}") ;;
    fuzz) PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
    stress) PACKAGES+=("${STRESS_PACKAGES[@]}") ;;
    *) echo "install-deps.sh: unknown list $list (known: bench, fuzz, stress)" >&2; exit 2 ;;
  esac
done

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
