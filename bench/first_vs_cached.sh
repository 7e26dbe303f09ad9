#!/usr/bin/env bash
# Cost of a first run of one file against a second run of the same file, which
# finds the recipe in the cache and only encodes: wall and CPU seconds of the
# whole command line program, its ffmpeg children included (GNU time).
#
#   bench/first_vs_cached.sh CLI CLIP [LEVEL]
#
# The runs use a fresh home folder, so the cache starts empty. On a shared
# machine run it under `nice -n -15` (as root) so other work does not stretch
# the figures. Prints one line per run and the ratio of the first to the second.
set -euo pipefail
cli=$1
clip=$2
level=${3:-8}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
unset APPDATA
declare -A wall cpu
for run in 1 2; do
    mkdir -p "$home/out$run"
    /usr/bin/time -f '%e %U %S' -o "$home/time$run" \
        "$cli" -v -q "$level" --small-saving keep -o "$home/out$run" "$clip" >"$home/log$run" 2>&1 \
        || { cat "$home/log$run" >&2; exit 1; }
    read -r w u s <"$home/time$run"
    wall[$run]=$w
    cpu[$run]=$(echo "$u + $s" | bc)
    out=$(ls "$home/out$run")
    printf '%s run %d: wall %s s, CPU %s s, output %s bytes\n' "$(basename "$clip")" "$run" "$w" "${cpu[$run]}" \
        "$(stat -c %s "$home/out$run/$out")"
done
printf '%s first/second: wall %.2f, CPU %.2f\n' "$(basename "$clip")" \
    "$(echo "${wall[1]} / ${wall[2]}" | bc -l)" "$(echo "${cpu[1]} / ${cpu[2]}" | bc -l)"
grep -h 'sparse curve\|predicted past the last probe\|whole-file check\|measured on the whole video\|Chosen quality level' "$home/log1" || true
