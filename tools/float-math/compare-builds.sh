#!/usr/bin/env bash
# Builds the checker of the program's own float functions four ways (g++ with and without FMA
# code generation, clang++, and emscripten's WebAssembly run under node) and compares the
# digests of their results: the same digest means the same bits for every input.
#   bash tools/float-math/compare-builds.sh [CHECKER OPTIONS...]
# Default options: --every 16 (a sixteenth of the floats in [0, 1) for every function); give
# --every 1 for all of them (slow in WebAssembly). A compiler that is missing is left out.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
options=("$@")
[ ${#options[@]} -eq 0 ] && options=(--every 16)
out=$(mktemp -d "${TMPDIR:-/tmp}/float-math-builds.XXXXXX")
trap 'rm -rf "$out"' EXIT
sources=("$repo/tools/float-math/check_float_math.cpp" "$repo/src/common/float_math.cpp")
flags=(-O2 -std=c++20 -ffp-contract=off -fno-fast-math -I"$repo/src")

runs=()
if command -v g++ >/dev/null; then
    if grep -qw fma /proc/cpuinfo 2>/dev/null; then
        g++ "${flags[@]}" -mfma "${sources[@]}" -o "$out/gcc-fma" && runs+=("gcc-fma:$out/gcc-fma")
    fi
    g++ "${flags[@]}" -mno-fma "${sources[@]}" -o "$out/gcc-no-fma" && runs+=("gcc-no-fma:$out/gcc-no-fma")
fi
if command -v clang++ >/dev/null; then
    clang++ "${flags[@]}" "${sources[@]}" -o "$out/clang" && runs+=("clang:$out/clang")
fi
if command -v em++ >/dev/null && command -v node >/dev/null; then
    # The page's build adds std::bit_cast where emscripten's C++ library lacks it.
    NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH} em++ "${flags[@]}" -sENVIRONMENT=node \
        -sALLOW_MEMORY_GROWTH=1 -sSINGLE_FILE=1 -include "$repo/src/web/library_fallbacks.h" "${sources[@]}" \
        -o "$out/wasm.js" && runs+=("wasm:node $out/wasm.js")
fi

status=0
first=""
for run in "${runs[@]}"; do
    name=${run%%:*}
    command=${run#*:}
    # shellcheck disable=SC2086
    $command --digest-only "${options[@]}" | awk 'NR > 2 { print $1, $NF }' >"$out/$name.txt"
    echo "== $name"
    cat "$out/$name.txt"
    if [ -z "$first" ]; then
        first=$name
    elif ! cmp -s "$out/$first.txt" "$out/$name.txt"; then
        echo "DIFFERENT from $first" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "All ${#runs[@]} builds give the same bits."
exit $status
