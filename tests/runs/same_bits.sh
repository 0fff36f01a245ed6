#!/usr/bin/env bash
# One answer on every machine: builds alphasim three more times, with g++ -mfma, g++ -mno-fma
# and clang++, runs every whole-run case of tests/runs with each of them and with the program of
# the build under test, and compares everything the runs write, byte for byte (the CPU-time
# line masked). Without an FMA processor the -mfma build is left out; without clang++ the test
# fails (bash .ci/packages.sh test installs it).
#   tests/runs/same_bits.sh WORK_FOLDER ALPHASIM_BINARY
# SAME_BITS_JOBS sets the parallel compile jobs (default 2). ccache is used when it is there.
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: tests/runs/same_bits.sh WORK_FOLDER ALPHASIM_BINARY" >&2
    exit 2
fi
repo=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
work=$(cd "$1" && pwd)
reference=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
jobs=${SAME_BITS_JOBS:-2}

if ! command -v clang++ >/dev/null; then
    echo "same_bits: clang++ is missing; install it with: bash .ci/packages.sh test" >&2
    exit 1
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# name compiler flags
builds=("gcc-no-fma g++ -mno-fma" "clang clang++ ")
if grep -qw fma /proc/cpuinfo 2>/dev/null; then
    builds=("gcc-fma g++ -mfma" "${builds[@]}")
else
    echo "same_bits: this processor has no FMA; the -mfma build is left out"
fi

binaries=("reference:$reference")
for build in "${builds[@]}"; do
    read -r name compiler flags <<<"$build"
    folder=$work/$name
    if [ ! -f "$folder/CMakeCache.txt" ]; then
        cmake -S "$repo" -B "$folder" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$compiler" \
            -DCMAKE_CXX_FLAGS="$flags" -DALPHASIM_TESTS=OFF -DALPHASIM_FIT=OFF "${launcher[@]}" \
            >"$work/$name-configure.log" 2>&1 || { cat "$work/$name-configure.log" >&2; exit 1; }
    fi
    cmake --build "$folder" -j "$jobs" --target alphasim >"$work/$name-build.log" 2>&1 ||
        { tail -n 30 "$work/$name-build.log" >&2; exit 1; }
    binaries+=("$name:$folder/alphasim")
done

# Every case (and its threads variant) with every binary.
rm -rf "$work/runs"
status=0
cases=0
for deck in "$repo"/tests/runs/*/deck; do
    case=$(dirname "$deck")
    for variant in "" threads; do
        [ -n "$variant" ] && [ ! -f "$case/$variant/args" ] && continue
        args="--seed 20261215"
        [ -f "$case/${variant:+$variant/}args" ] && args=$(cat "$case/${variant:+$variant/}args")
        label=$(basename "$case")${variant:+-$variant}
        cases=$((cases + 1))
        for entry in "${binaries[@]}"; do
            name=${entry%%:*}
            binary=${entry#*:}
            folder=$work/runs/$label/$name
            mkdir -p "$folder"
            cp "$repo/data/stopping.dat" "$repo/data/photoelAttData.dat" "$repo/data/nuclides.xml" "$folder/"
            [ -d "$case/files" ] && cp "$case"/files/* "$folder/"
            # shellcheck disable=SC2086
            code=0
            (cd "$folder" && "$binary" $args <"$deck" >stdout.txt 2>stderr.txt) || code=$?
            echo "$code" >"$folder/status"
            sed -i -E 's/CPU time: [ *0-9.]{10} s \([ *0-9.]{10} min\)/CPU time: <masked>/' "$folder/stdout.txt"
            if [ "$name" != reference ] && ! diff -r -q "$work/runs/$label/reference" "$folder" >"$work/diff.txt"; then
                echo "DIFFERENT: $label, $name against the program under test:" >&2
                cat "$work/diff.txt" >&2
                status=1
            fi
        done
    done
done
echo "same_bits: $cases runs with ${#binaries[@]} programs (${binaries[*]%%:*}):" \
    "$([ $status -eq 0 ] && echo "the same bytes" || echo "differences above")"
exit $status
