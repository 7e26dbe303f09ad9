#!/usr/bin/env bash
# Renders the widget gallery into OUTDIR: one PNG per state of the main
# window, the activity log and each widget, in both themes, both text sizes
# and both languages (and once at a device pixel ratio of 2), plus index.html
# that shows them side by side. For reviewing the look. Names given after
# OUTDIR pick only the pictures that begin with them (window, log, queue ...).
set -euo pipefail
if [ $# -lt 1 ]; then
    echo "usage: $0 OUTDIR [NAME-PREFIX...]" >&2
    exit 2
fi
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$1"
OUT=$(cd "$1" && pwd)
source "$ROOT/scripts/setup.sh"
ensure_packages
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
if [ ! -f "$ROOT/build/dev/build.ninja" ]; then
    cmake --preset dev -S "$ROOT" >/dev/null
fi
cmake --build "$ROOT/build/dev" --target widget-gallery -- --quiet
QT_QPA_PLATFORM=offscreen "$ROOT/build/dev/src/widget-gallery" "$OUT" "${@:2}"
echo "Open $OUT/index.html"
