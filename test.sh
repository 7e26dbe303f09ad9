#!/usr/bin/env bash
# Builds everything and runs the whole test suite headless.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$ROOT/scripts/setup.sh"
ensure_packages
build_preset dev
export QT_QPA_PLATFORM=offscreen
cd "$ROOT/build/dev"
ctest --output-on-failure -j "$(nproc)" "$@"
