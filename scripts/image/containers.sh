# Sourced: buildah and podman as the image scripts and tests use them, with
# every setting on the command line, so that nothing of the machine's own
# container set-up is read or changed. Rootful, in a store of the build's
# own (ZX_CONTAINER_STORE, default build/containers): vfs storage (overlay
# needs a kernel and file system that not every sandbox grants), runc (crun
# refuses hybrid cgroup set-ups), cgroupfs (no systemd to ask), events into
# a file, and containers.conf beside this file for the limits.
zx_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ZX_CONTAINER_STORE=${ZX_CONTAINER_STORE:-$(cd "$zx_here/../.." && pwd)/build/containers}
export CONTAINERS_CONF=$zx_here/containers.conf
zx_storage=(--root "$ZX_CONTAINER_STORE/storage" --runroot "$ZX_CONTAINER_STORE/run" --storage-driver vfs)
zx_buildah() { buildah "${zx_storage[@]}" "$@"; }
zx_podman() {
  podman "${zx_storage[@]}" --runtime runc --cgroup-manager cgroupfs --events-backend file \
    --tmpdir "$ZX_CONTAINER_STORE/tmp" "$@"
}
