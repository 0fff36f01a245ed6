#!/usr/bin/env bash
# Runs the benchmarks of a build configured with -DALPHASIM_BENCH=ON (make bench does both):
# the micro-benchmarks first, then the whole-run decks when bench/run-decks.sh is there.
set -euo pipefail
build=${1:-build-bench}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

"$build/bench/stopping_bench"

if [ -f "$here/run-decks.sh" ]; then
    bash "$here/run-decks.sh" "$build"
fi
