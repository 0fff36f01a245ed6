#!/usr/bin/env bash
# Rewrites the expected results of the whole-run regression cases after a deliberate change of
# behaviour. Review the diff (git diff tests/runs) before committing it.
#   tests/runs/regenerate.sh [build-folder] [case ...]   (a case of its own, or case/threads)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
shift || true
cmake --build "$build" -j "$(nproc)" >/dev/null
filter="Runs/WholeRun.*"
if [ $# -gt 0 ]; then
    filter=""
    for c in "$@"; do filter+="Runs/WholeRun.MatchesItsCommittedResults/${c//[^A-Za-z0-9]/_}:"; done
fi
ALPHASIM_REGENERATE=1 "$build/tests/alphasim_tests" --gtest_filter="$filter" | grep -E 'rewritten|FAILED' || true
git status --short tests/runs
