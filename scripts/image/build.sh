#!/usr/bin/env bash
# The container image: for each architecture an image from scratch holding
# the packaged (stripped) program, exactly the shared libraries it loads
# and their loader, both shipped definition files, the CA certificates and
# an unprivileged user; the images joined in one manifest list, saved as a
# multi-architecture OCI archive.
# Usage: build.sh OUT.tar ARCH... (the package of ARCH from `make package
# ARCH=ARCH`: build/ for the build machine's architecture, else build-ARCH/)
set -euo pipefail
out=$1
shift
repo=$(cd "$(dirname "$0")/../.." && pwd)
native=$(dpkg --print-architecture)
name=zavrik-exporter
uid=65532

# A store of this run's own: the archive is the product, nothing is kept.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ZX_CONTAINER_STORE=$tmp/containers
. "$repo/scripts/image/containers.sh"

# The NEEDED closure of an ELF file among the architecture's library
# directories, printed as paths (symbolic links resolved by the copy).
needed_closure() {
  local multiarch=$1 file=$2
  local -A seen=()
  local queue=("$file") lib dir found
  while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for lib in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ -n "${seen[$lib]:-}" ] && continue
      found=
      for dir in /lib/"$multiarch" /usr/lib/"$multiarch"; do
        if [ -e "$dir/$lib" ]; then found=$dir/$lib; break; fi
      done
      [ -n "$found" ] || { echo "build.sh: $lib (needed by $file) not found for $multiarch" >&2; return 1; }
      seen[$lib]=1
      echo "$found"
      queue+=("$found")
    done
  done
}

# OCI platform of a Debian architecture: amd64, arm64 (v8), arm (v7).
platform() {
  case "$1" in
    amd64) echo "amd64 " ;;
    arm64) echo "arm64 v8" ;;
    armhf) echo "arm v7" ;;
    *) echo "build.sh: no image platform for $1" >&2; return 1 ;;
  esac
}

version=
for arch in "$@"; do
  build=$repo/build
  [ "$arch" = "$native" ] || build=$repo/build-$arch
  debs=("$build"/${name}_*_"$arch".deb)
  [ -f "${debs[0]}" ] || { echo "build.sh: no $arch package in $build (make package ARCH=$arch)" >&2; exit 1; }
  deb=$(ls -t "${debs[@]}" | head -1)
  deb_version=$(tr -d '\n' <"$build/gen/exporter/build_version.txt")
  [ -z "$version" ] || [ "$version" = "$deb_version" ] || { echo "build.sh: $arch is of $deb_version, not $version" >&2; exit 1; }
  version=$deb_version
  read -r oci_arch oci_variant <<<"$(platform "$arch")"
  multiarch=$(dpkg-architecture -a "$arch" -q DEB_HOST_MULTIARCH 2>/dev/null)

  root=$tmp/$arch
  mkdir -p "$tmp/deb-$arch" "$root"/usr/bin "$root"/usr/share/$name "$root"/usr/lib/"$multiarch" "$root"/etc/ssl/certs
  dpkg-deb -x "$deb" "$tmp/deb-$arch"
  program=$tmp/deb-$arch/usr/bin/zavrik_exporter
  install -m 0755 "$program" "$root/usr/bin/zavrik_exporter"
  install -m 0644 "$tmp/deb-$arch"/usr/share/$name/metrics.json "$tmp/deb-$arch"/usr/share/$name/metrics-lua.json \
    "$root/usr/share/$name/"
  for lib in $(needed_closure "$multiarch" "$program"); do
    install -m 0644 "$(readlink -f "$lib")" "$root/usr/lib/$multiarch/$(basename "$lib")"
  done
  interpreter=$(readelf -l "$program" | sed -n 's/.*Requesting program interpreter: \(.*\)\]/\1/p')
  mkdir -p "$root$(dirname "$interpreter")"
  install -m 0755 "$(readlink -f "$interpreter")" "$root$interpreter"
  install -m 0644 /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/"
  # Mount points: a read-only container gets tmpfs there, secrets below /run.
  install -d -m 0755 "$root/run"
  install -d -m 1777 "$root/tmp"
  printf 'zavrik:x:%s:%s:zavrik_exporter:/nonexistent:/nonexistent\n' $uid $uid >"$root/etc/passwd"
  printf 'zavrik:x:%s:\n' $uid >"$root/etc/group"

  c=$(zx_buildah from --quiet scratch)
  zx_buildah copy --quiet "$c" "$root" / >/dev/null
  zx_buildah config --os linux --arch "$oci_arch" ${oci_variant:+--variant "$oci_variant"} \
    --user $uid:$uid --workingdir / --port 9042/tcp --stop-signal SIGTERM \
    --env LISTEN_ADDRESS=:9042 \
    --env METRICS_FILE=/usr/share/$name/metrics.json --env LUA_METRICS_FILE=/usr/share/$name/metrics-lua.json \
    --entrypoint '["/usr/bin/zavrik_exporter"]' --cmd '' \
    --label org.opencontainers.image.title=$name \
    --label org.opencontainers.image.description="Prometheus exporter for Zavrik home routers" \
    --label org.opencontainers.image.version="$version" "$c"
  zx_buildah commit --quiet --format oci --rm "$c" "$name:$arch" >/dev/null
done

list=$name:latest
zx_buildah manifest create "$list" >/dev/null
for arch in "$@"; do
  read -r oci_arch oci_variant <<<"$(platform "$arch")"
  zx_buildah manifest add --arch "$oci_arch" ${oci_variant:+--variant "$oci_variant"} "$list" "containers-storage:localhost/$name:$arch" >/dev/null
done
mkdir -p "$(dirname "$out")"
rm -f "$out"
zx_buildah manifest push --quiet --all --format oci "$list" "oci-archive:$out:$list"
echo "image: $out ($version, $*), $(stat -c %s "$out") bytes"
for arch in "$@"; do
  echo "  $arch: $(zx_podman image inspect --format '{{.Size}}' "localhost/$name:$arch") bytes unpacked"
done
