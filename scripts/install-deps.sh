#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test;
# with the argument "bench" also what `make bench` needs (the load tool, the
# Go toolchain and client library of the reference exporter, the harness's
# interpreter, libdeflate for the gzip comparison, valgrind for instruction
# counts, openssl for the certificate of bench/secure_scrape.sh), with
# "fuzz" clang and its fuzzing runtime for `make fuzz`, with "stress" what
# `make load`, `make soak` and `make memcheck` need (valgrind, gdb).
# With "arm64" or "armhf", the cross toolchain and the libraries of that
# architecture for `make package ARCH=...` and the tests under qemu-user
# (the architecture is added to dpkg, and qemu registered with binfmt_misc);
# with "image" what `make image` builds, runs and tests the container image
# with.
# Idempotent: when everything is installed it only asks dpkg and returns.
set -euo pipefail

# The libraries, for the build machine and (lists "arm64", "armhf") for a
# foreign architecture.
LIBRARIES=(
  libcivetweb-dev libmicrohttpd-dev libexpat1-dev
  libboost-json1.81-dev libboost-url1.81-dev
  libre2-dev zlib1g-dev libprotobuf-dev
  # GnuTLS, the one TLS library: of the router's https (libcurl's GnuTLS
  # build), of /metrics (under libmicrohttpd), and MD5, HMAC and random
  # bytes; the web configuration file, bcrypt of basic authentication
  # (libxcrypt)
  libcurl4-gnutls-dev libgnutls28-dev libyaml-cpp-dev libcrypt-dev
  # tests and micro benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
)

PACKAGES=(
  # build
  build-essential g++ cmake make pkg-config protobuf-compiler
  "${LIBRARIES[@]}"
  # tests
  prometheus curl
  # the Debian package (cpack, dpkg-shlibdeps, file; python3 makes the manual
  # page), its checks (lintian, hardening-check of devscripts, the
  # maintainer scripts' deb-systemd-invoke) and the unit checks (systemd-analyze;
  # procps for the /bin/kill of ExecReload=)
  dpkg-dev file systemd python3 lintian devscripts init-system-helpers procps
  # the UPnP gateway test: an independent gateway daemon and its client,
  # run in a network namespace of the test's own (see the install below)
  miniupnpd miniupnpd-nftables miniupnpc iproute2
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

# The libraries for a foreign architecture. libyaml-cpp-dev cannot be
# installed for two architectures at once: the cross build takes its headers
# from the build machine's and links the runtime library.
cross_libraries() {
  local lib
  for lib in "${LIBRARIES[@]}"; do
    case "$lib" in
      libyaml-cpp-dev) echo "libyaml-cpp0.7:$1" ;;
      *) echo "$lib:$1" ;;
    esac
  done
}
# Running the foreign programs, and a root of that architecture for the
# installed package (mmdebstrap).
CROSS_TOOLS=(qemu-user-static binfmt-support mmdebstrap arch-test)

# make image: built from scratch by buildah; run by podman with runc (crun
# refuses some cgroup set-ups that runc takes); the test's network
# namespace (iproute2) and scrapes (curl).
IMAGE_PACKAGES=(buildah podman runc ca-certificates iproute2 curl)

cross_arches=()
for list in "$@"; do
  case "$list" in
    bench) PACKAGES+=("${BENCH_PACKAGES[@]}") ;;
    fuzz) PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
    stress) PACKAGES+=("${STRESS_PACKAGES[@]}") ;;
    arm64 | armhf)
      cross_arches+=("$list")
      mapfile -t -O ${#PACKAGES[@]} PACKAGES < <(cross_libraries "$list")
      PACKAGES+=("crossbuild-essential-$list" "${CROSS_TOOLS[@]}") ;;
    image) PACKAGES+=("${IMAGE_PACKAGES[@]}") ;;
    *) echo "install-deps.sh: unknown list $list (known: bench, fuzz, stress, arm64, armhf, image)" >&2; exit 2 ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# qemu-user through binfmt_misc, so that the foreign test programs and the
# programs they start run like native ones. Without systemd nothing
# registers it at install time; update-binfmts mounts binfmt_misc if need be.
register_qemu() {
  local arch cpu
  for arch in "${cross_arches[@]}"; do
    cpu=$(dpkg-architecture -a "$arch" -q DEB_HOST_GNU_CPU 2>/dev/null)
    [ -e "/proc/sys/fs/binfmt_misc/qemu-$cpu" ] || $SUDO update-binfmts --enable "qemu-$cpu"
  done
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  register_qemu
  exit 0
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
for arch in "${cross_arches[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || $SUDO dpkg --add-architecture "$arch"
done
# miniupnpd's package must neither start the daemon on this host nor touch
# the host's firewall (its start script installs rules): its question
# "start the daemon?" is answered no, and while the packages install a
# policy-rc.d refuses every service start (unless the host has its own).
if printf '%s\n' "${missing[@]}" | grep -qx 'miniupnpd'; then
  echo 'miniupnpd miniupnpd/start_daemon boolean false' | $SUDO debconf-set-selections
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# installed by install-deps.sh while it installs packages\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 0755 "$policy"
    trap '$SUDO rm -f "$policy"' EXIT
  fi
fi
$SUDO apt-get update -qq
# A library installed for a second architecture must have the same version
# as the build machine's: apt upgrades those of the same source with it.
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
register_qemu
