#!/usr/bin/env bash
# Runs every fuzz target for a short budget from its committed seed corpus:
#   tests/fuzz/run-fuzz.sh <fuzz-build-folder> [name ...]
# Every tests/fuzz/<name>_fuzz.cpp is a target, built as <build>/fuzz/<name>_fuzz, with its seeds
# in tests/fuzz/corpus/<name>/; without names, all of them run, one after the other. Each works
# on a scratch copy of its corpus (<build>/fuzz-work/<name>/), so the committed one never grows.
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

failed=()
summary=()
for name in "${names[@]}"; do
    binary="$build/fuzz/${name}_fuzz"
    if [ ! -x "$binary" ]; then
        echo "run-fuzz: $binary not found; build the fuzz targets first (make test-fuzz)" >&2
        failed+=("$name")
        continue
    fi
    work="$build/fuzz-work/$name"
    findings="$build/fuzz-findings/$name"
    rm -rf "$work" "$findings"
    mkdir -p "$work/corpus" "$findings"
    if [ -d "tests/fuzz/corpus/$name" ]; then cp -R "tests/fuzz/corpus/$name/." "$work/corpus/"; fi

    echo "== $name: ${seconds} s from $(find "$work/corpus" -type f | wc -l) seeds"
    "$binary" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" "${extra[@]}" "$work/corpus" > "$work/log" 2>&1
    status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    if [ $status -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
        echo "   FAILED (status $status) after ${runs:-?} runs; the input is in $findings/, the log in $work/log:"
        grep -E 'ERROR|SUMMARY|runtime error|Test unit written|timeout|out-of-memory|leak' "$work/log" | head -20 | sed 's/^/   /'
        failed+=("$name")
        summary+=("$name: FAILED after ${runs:-?} runs")
    else
        rmdir "$findings"
        summary+=("$name: ${runs:-?} runs, no findings")
    fi
done

echo
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found problems in: ${failed[*]} (inputs under $build/fuzz-findings/)"
    exit 1
fi
