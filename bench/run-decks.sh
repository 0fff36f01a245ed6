#!/usr/bin/env bash
# Runs the whole-run benchmark decks (bench/decks/*.deck) with a fixed seed, each in a scratch
# folder of its own, once with the energy loss in integration steps and right after with
# --range-tables, and prints the decays per second of processor time, the peak memory and the
# speed-up of the tables. Both variants of a deck run back to back, so that they see the same
# load of a shared machine.
#   bench/run-decks.sh [build-folder]      (make bench calls it through bench/run-bench.sh)
#   BENCH_DECAYS=N bench/run-decks.sh ...  runs every deck with N decays instead of its own
set -euo pipefail
build=${1:-build-bench}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
binary=$(cd "$build" && pwd)/alphasim
if [ ! -x "$binary" ]; then
    echo "run-decks: no program at $binary (build first)" >&2
    exit 1
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/alphasim-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Without GNU time, a small getrusage wrapper measures the same figures.
measure=()
if [ -x /usr/bin/time ] && /usr/bin/time -v true >/dev/null 2>&1; then
    measure=(/usr/bin/time -v -o usage.txt)
else
    cat >"$scratch/usage.c" <<'CODE'
#include <stdio.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
/* usage OUT PROGRAM ARGS...: runs PROGRAM and writes GNU time -v style lines to OUT. */
int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    struct timeval start, end;
    gettimeofday(&start, NULL);
    pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    wait4(child, &status, 0, &usage);
    gettimeofday(&end, NULL);
    FILE* out = fopen(argv[1], "w");
    if (out == NULL) return 2;
    double wall = (end.tv_sec - start.tv_sec) + (end.tv_usec - start.tv_usec) / 1e6;
    fprintf(out, "User time (seconds): %.2f\n", usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6);
    fprintf(out, "System time (seconds): %.2f\n", usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6);
    fprintf(out, "Elapsed (wall clock) time (seconds): %.2f\n", wall);
    fprintf(out, "Maximum resident set size (kbytes): %ld\n", usage.ru_maxrss);
    fclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
CODE
    "${CC:-cc}" -O2 -o "$scratch/usage" "$scratch/usage.c"
    measure=("$scratch/usage" usage.txt)
fi

printf '%-24s %-8s %9s %9s %9s %12s %10s %9s\n' deck loss decays "wall s" "CPU s" "decays/s" "peak MiB" speed-up
status=0
for deck in "$here"/decks/*.deck; do
    name=$(basename "$deck" .deck)
    steppedCpu=""
    for variant in steps tables; do
        folder="$scratch/$name-$variant"
        mkdir -p "$folder"
        cp "$root/data/stopping.dat" "$root/data/photoelAttData.dat" "$root/data/nuclides.xml" \
            "$here/decks/detector.txt" "$folder/"
        if [ -n "${BENCH_DECAYS:-}" ]; then
            sed -E "s/^[0-9]+( +M28 )/${BENCH_DECAYS}\1/" "$deck" >"$folder/deck"
        else
            cp "$deck" "$folder/deck"
        fi
        decays=$(awk '$2 == "M28" { print $1; exit }' "$folder/deck")
        options=(--seed 1)
        [ "$variant" = tables ] && options+=(--range-tables)
        if ! (cd "$folder" && "${measure[@]}" "$binary" "${options[@]}" <deck >stdout.txt 2>stderr.txt); then
            echo "$name ($variant): the run failed:" >&2
            tail -n 3 "$folder/stderr.txt" >&2
            status=1
            continue
        fi
        user=$(awk -F': ' '/User time/ { print $2 }' "$folder/usage.txt")
        system=$(awk -F': ' '/System time/ { print $2 }' "$folder/usage.txt")
        wall=$(awk -F': ' '/Elapsed/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' \
            "$folder/usage.txt")
        rss=$(awk -F': ' '/Maximum resident/ { print $2 }' "$folder/usage.txt")
        cpu=$(awk -v user="$user" -v sys="$system" 'BEGIN { print user + sys }')
        [ "$variant" = steps ] && steppedCpu=$cpu
        awk -v name="$name" -v variant="$variant" -v decays="$decays" -v wall="$wall" -v cpu="$cpu" -v rss="$rss" \
            -v stepped="$steppedCpu" \
            'BEGIN { rate = cpu > 0 ? decays / cpu : 0;
                     ratio = (variant == "tables" && stepped != "" && cpu > 0) ? sprintf("%9.1f", stepped / cpu) : "";
                     printf "%-24s %-8s %9d %9.2f %9.2f %12.0f %10.1f %9s\n", name, variant, decays, wall, cpu, rate,
                            rss / 1024, ratio }'
    done
done
exit $status
