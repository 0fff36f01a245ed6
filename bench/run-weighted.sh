#!/usr/bin/env bash
# What the fit's weighted decays cost against the run's own decays in chunks: each bench deck
# in a scratch folder of its own, both ways alternately on one thread (same seed and decays),
# the shortest processor time of each way, and the ratios of the times and of the times per
# unweighted-equivalent hit.
#   bench/run-weighted.sh [build-folder]      (a build with -DALPHASIM_BENCH=ON)
#   BENCH_DECAYS=N BENCH_PASSES=P DECKS="a b" bench/run-weighted.sh ...  (P passes each way, alternately)
set -euo pipefail
build=${1:-build-bench}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
binary=$(cd "$build" && pwd)/bench/weighted_decays_bench
if [ ! -x "$binary" ]; then
    echo "run-weighted: no program at $binary (build with -DALPHASIM_BENCH=ON first)" >&2
    exit 1
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/alphasim-weighted.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
decks=${DECKS:-"point-source thick-source-layers lognormal-spheres coincidence-backing"}
for deck in $decks; do
    folder="$scratch/$deck"
    mkdir -p "$folder"
    cp "$root"/data/stopping.dat "$root"/data/photoelAttData.dat "$root"/data/nuclides.xml \
       "$here/decks/detector.txt" "$here/decks/$deck.deck" "$folder/"
    (cd "$folder" && "$binary" "$deck.deck" "${BENCH_DECAYS:-0}" "${BENCH_PASSES:-3}" >/dev/null)
done
