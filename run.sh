#!/usr/bin/env bash
# Builds and starts Vazud Uduzedar. With paths, runs the command-line front end
# `duvudado` on them instead of opening the window: ./run.sh [options] PATH...
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$ROOT/scripts/setup.sh"
ensure_packages
build_preset release
if [ $# -gt 0 ] && [ -x "$ROOT/build/release/src/duvudado" ]; then
    exec "$ROOT/build/release/src/duvudado" "$@"
fi
exec "$ROOT/build/release/src/vazud-uduzedar" "$@"
