#!/usr/bin/env bash
# Runs every fuzz target for a short budget from its committed seed corpus:
#   tests/fuzz/run-fuzz.sh <fuzz-build-folder> [name ...]
# Every tests/fuzz/<name>_fuzz.cpp is a target, built as <build>/fuzz/<name>_fuzz, with its seeds
# in tests/fuzz/corpus/<name>/; without names, all of them run, FUZZ_JOBS at a time (default: one
# per core; each libFuzzer process uses one). Each works on a scratch copy of its corpus
# (<build>/fuzz-work/<name>/), so the committed one never grows.
# A crash, a leak, a sanitizer report, an input that runs longer than 5 s or takes more than
# 2 GB fails the run and leaves the input in <build>/fuzz-findings/<name>/.
#   FUZZ_SECONDS  budget per target (default 30)
#   FUZZ_ARGS     more libFuzzer options, e.g. "-runs=1000000" for a longer run
set -uo pipefail
cd "$(dirname "$0")/../.."

if [ $# -lt 1 ]; then
    echo "usage: tests/fuzz/run-fuzz.sh <fuzz-build-folder> [name ...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
shift
seconds=${FUZZ_SECONDS:-30}
read -r -a extra <<< "${FUZZ_ARGS:-}"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    for source in tests/fuzz/*_fuzz.cpp; do
        name=$(basename "$source" _fuzz.cpp)
        names+=("$name")
    done
fi

jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 1)}

# One target; its verdict goes to <work>/verdict ("ok RUNS" or "failed RUNS").
fuzz_one() {
    local name=$1 binary="$build/fuzz/${1}_fuzz"
    local work="$build/fuzz-work/$name" findings="$build/fuzz-findings/$name"
    rm -rf "$work" "$findings"
    mkdir -p "$work/corpus" "$findings"
    if [ ! -x "$binary" ]; then
        echo "run-fuzz: $binary not found; build the fuzz targets first (make test-fuzz)" > "$work/log"
        echo "failed ?" > "$work/verdict"
        return
    fi
    if [ -d "tests/fuzz/corpus/$name" ]; then cp -R "tests/fuzz/corpus/$name/." "$work/corpus/"; fi
    echo "== $name: ${seconds} s from $(find "$work/corpus" -type f | wc -l) seeds"
    "$binary" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" "${extra[@]}" "$work/corpus" > "$work/log" 2>&1
    local status=$?
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    if [ $status -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
        echo "failed ${runs:-?} $status" > "$work/verdict"
    else
        rmdir "$findings"
        echo "ok ${runs:-?}" > "$work/verdict"
    fi
}

running=0
for name in "${names[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
    fuzz_one "$name" &
    running=$((running + 1))
done
wait

failed=()
summary=()
for name in "${names[@]}"; do
    work="$build/fuzz-work/$name"
    read -r verdict runs status < "$work/verdict"
    if [ "$verdict" = ok ]; then
        summary+=("$name: $runs runs, no findings")
    else
        echo "$name: FAILED (status ${status:-?}) after $runs runs; the input is in $build/fuzz-findings/$name/, the log in $work/log:"
        grep -E 'ERROR|SUMMARY|runtime error|Test unit written|timeout|out-of-memory|leak|not found' "$work/log" | head -20 | sed 's/^/   /'
        failed+=("$name")
        summary+=("$name: FAILED after $runs runs")
    fi
done

echo
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found problems in: ${failed[*]} (inputs under $build/fuzz-findings/)"
    exit 1
fi
