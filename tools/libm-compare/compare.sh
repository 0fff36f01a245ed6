#!/usr/bin/env bash
# Compares the single-precision functions of the physics between glibc (natively) and the page,
# for every one of the 2^32 float inputs: once with the page's C library alone (musl, in
# WebAssembly under node) and once as the page computes them (src/web/glibc_math.cpp linked in,
# with the --wrap options of web/CMakeLists.txt).
#   bash tools/libm-compare/compare.sh OUT_DIR [FUNCTION...]
# FUNCTION: log exp sin cos sqrt expm1 log1p atan acos, or pow:Y (default: all but pow).
# Writes OUT_DIR/musl/FUNCTION.diff and OUT_DIR/page/FUNCTION.diff, one line per input where the
# answers differ ("input glibc page", bits in hex; every NaN counts as one answer), and prints the
# counts. About 40 s of one core per function and side. Needs g++, emcc and node.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
here=$repo/tools/libm-compare
out=${1:?usage: compare.sh OUT_DIR [FUNCTION...]}
shift
functions=("$@")
[ ${#functions[@]} -gt 0 ] || functions=(log exp sin cos sqrt expm1 log1p atan acos)
mkdir -p "$out/musl" "$out/page"
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
wasm_flags=(-O2 -std=c++20 -ffp-contract=off -sENVIRONMENT=node -sSINGLE_FILE=1
    -sEXPORTED_FUNCTIONS=_fill,_functionNumber,_malloc -sEXPORTED_RUNTIME_METHODS=ccall)
wraps=$(sed -n 's/^foreach(function \(.*\))$/\1/p' "$repo/web/CMakeLists.txt")
g++ -O2 -std=c++20 -ffp-contract=off "$here/libm_compare.cpp" -o "$out/native"
em++ "${wasm_flags[@]}" "$here/libm_compare.cpp" -o "$out/musl.js"
em++ "${wasm_flags[@]}" -I"$repo/src" "$here/libm_compare.cpp" "$repo/src/web/glibc_math.cpp" -o "$out/page.js" \
    $(for f in $wraps; do echo "-Wl,--wrap=$f"; done)
for f in "${functions[@]}"; do
    for side in musl page; do
        node "$here/compare.js" "$out/native" "$out/$side.js" "$f" 2>"$out/$side/$f.count" >"$out/$side/$f.diff"
        echo "$side $(cat "$out/$side/$f.count")"
    done
done
