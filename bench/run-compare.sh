#!/usr/bin/env bash
# Times two builds of alphasim on the same examples, in turn, so that both see the same load of a
# shared machine, and prints each one's median processor time and their ratio.
#   bench/run-compare.sh OLD_BINARY NEW_BINARY [EXAMPLE...]
# Defaults: the flagship (am241-air-filter) and the coincidence example
# (am241-steel-coincidences). Each runs with --seed 1 and COMPARE_DECAYS decays (default 10^6),
# COMPARE_ROUNDS times (default 5) per build.
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: bench/run-compare.sh OLD_BINARY NEW_BINARY [EXAMPLE...]" >&2
    exit 2
fi
old=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
new=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
shift 2
examples=("$@")
[ ${#examples[@]} -eq 0 ] && examples=(am241-air-filter am241-steel-coincidences)
decays=${COMPARE_DECAYS:-1000000}
rounds=${COMPARE_ROUNDS:-5}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/alphasim-compare.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cpu_seconds() {  # cpu_seconds BINARY FOLDER: user + system time of one run, in seconds
    (cd "$2" && TIMEFORMAT='%U %S' && { time "$1" --seed 1 <deck >stdout.txt 2>stderr.txt; } 2>time.txt)
    awk '{ print $1 + $2 }' "$2/time.txt"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-26s %9s %9s %9s %7s\n' example decays "old CPU s" "new CPU s" new/old
for example in "${examples[@]}"; do
    folder=$scratch/$example
    mkdir -p "$folder"
    cp -R "$root/examples/$example/." "$folder/"
    cp "$root/data/stopping.dat" "$root/data/photoelAttData.dat" "$root/data/nuclides.xml" "$folder/"
    sed -i -E "s/^[0-9]+( +M28 )/${decays}\1/" "$folder/deck"
    oldTimes=() newTimes=()
    for ((round = 0; round < rounds; ++round)); do
        oldTimes+=("$(cpu_seconds "$old" "$folder")")
        newTimes+=("$(cpu_seconds "$new" "$folder")")
    done
    oldMedian=$(printf '%s\n' "${oldTimes[@]}" | median)
    newMedian=$(printf '%s\n' "${newTimes[@]}" | median)
    awk -v e="$example" -v d="$decays" -v o="$oldMedian" -v n="$newMedian" \
        'BEGIN { printf "%-26s %9d %9.2f %9.2f %7.3f\n", e, d, o, n, n / o }'
done
