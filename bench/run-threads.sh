#!/usr/bin/env bash
# How the chunked run scales: each deck of bench/decks (or those named) runs without options,
# with --threads 1, with --threads 2 and, given an MPI build, on two ranks of one thread, back
# to back so that they see the same load, and the wall times are printed as ratios to
# --threads 1, with the CPU time and the peak memory of each.
#   bench/run-threads.sh BUILD [MPI_BUILD]          (DECKS="lognormal-spheres ..." BENCH_DECAYS=N)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
mpi_build=${2:-}
[ -n "$mpi_build" ] && mpi_build=$(cd "$mpi_build" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
decks=${DECKS:-"lognormal-spheres coincidence-backing thick-source-layers point-source"}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/alphasim-threads.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# run LABEL COMMAND...: wall, CPU and peak memory of one run (GNU time), in the deck's folder.
run() {
    local label=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o time.txt "$@" < deck > out.txt 2> err.txt || {
        echo "run-threads: $label failed" >&2
        cat err.txt >&2
        exit 1
    }
    read -r wall user sys rss < time.txt
    echo "$label $wall $(echo "$user + $sys" | bc) $rss"
}

printf '%-22s %-16s %8s %8s %8s %10s\n' deck variant "wall s" "/thr 1" "CPU s" "peak MiB"
for name in $decks; do
    folder="$scratch/$name"
    mkdir -p "$folder"
    cp "$here/decks/$name.deck" "$folder/deck"
    cp "$here/decks/detector.txt" "$root/data/nuclides.xml" "$root/data/stopping.dat" "$root/data/photoelAttData.dat" "$folder/"
    if [ -n "${BENCH_DECAYS:-}" ]; then
        awk -v n="$BENCH_DECAYS" '$2 == "M28" { $1 = n } { print }' "$folder/deck" > "$folder/deck.new"
        mv "$folder/deck.new" "$folder/deck"
    fi
    cd "$folder"
    results=()
    results+=("$(run plain "$build/alphasim" --seed 1)")
    results+=("$(run "--threads 1" "$build/alphasim" --seed 1 --threads 1)")
    results+=("$(run "--threads 2" "$build/alphasim" --seed 1 --threads 2)")
    if [ -n "$mpi_build" ]; then
        results+=("$(run "2 ranks x 1" mpirun --allow-run-as-root --oversubscribe -n 2 "$mpi_build/alphasim" --seed 1 --threads 1)")
    fi
    one=$(echo "${results[1]}" | awk '{ print $(NF-2) }')
    for r in "${results[@]}"; do
        echo "$r" | awk -v deck="$name" -v one="$one" '{
            rss = $NF; cpu = $(NF-1); wall = $(NF-2); label = $1; for (i = 2; i <= NF - 3; ++i) label = label " " $i
            printf "%-22s %-16s %8.2f %8.2f %8.2f %10.1f\n", deck, label, wall, wall / one, cpu, rss / 1024 }'
    done
    cd "$root"
done
