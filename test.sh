#!/usr/bin/env bash
# Builds everything and runs the whole test suite headless. The build preset
# is `dev` unless DUVUDADO_PRESET names another (.ci/run asks for `ci`, which
# treats warnings as errors); arguments are passed on to ctest.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PRESET=${DUVUDADO_PRESET:-dev}
case "$PRESET" in
    dev|ci|asan) ;;
    *) echo "test.sh: DUVUDADO_PRESET must be dev, ci or asan, not '$PRESET'" >&2; exit 2 ;;
esac
source "$ROOT/scripts/setup.sh"
ensure_packages
build_preset "$PRESET"
export QT_QPA_PLATFORM=offscreen
cd "$ROOT/build/$PRESET"
ctest --output-on-failure -j "$(nproc)" "$@"
