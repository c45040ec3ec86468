#!/usr/bin/env bash
# Runs the exporter from the repository root with the shipped definition files.
set -euo pipefail
cd "$(dirname "$0")/.."
exec ./build/zavrik_exporter "$@"
