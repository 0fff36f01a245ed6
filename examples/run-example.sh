#!/usr/bin/env bash
# Runs one example in a scratch folder of its own:
#   bash examples/run-example.sh <builddir> <example>
# The folder ./scratch/<example> is made anew, gets the example's files and the physics data,
# and the program runs there with the example's deck on standard input.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: bash examples/run-example.sh <builddir> <example>" >&2
    exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$1
example=$2
source_dir="$repo/examples/$example"

if [ ! -d "$source_dir" ] || [ ! -f "$source_dir/deck" ]; then
    echo "run-example: no example '$example' (a folder under examples/ with a file named deck)" >&2
    exit 2
fi
if [ ! -x "$build/alphasim" ]; then
    echo "run-example: $build/alphasim not found; build first (make)" >&2
    exit 2
fi
binary="$(cd "$build" && pwd)/alphasim"

scratch="$repo/scratch/$example"
rm -rf "$scratch"
mkdir -p "$scratch"
cp -R "$source_dir"/. "$scratch"/
cp "$repo/data/stopping.dat" "$repo/data/photoelAttData.dat" "$repo/data/nuclides.xml" "$scratch"/

cd "$scratch"
status=0
"$binary" < deck || status=$?

echo
if [ $status -ne 0 ]; then
    echo "alphasim ended with status $status (see the message above)."
fi
echo "Results are in $scratch"
for name in result.phd results.dat position.dat lognorm.dat tracking.dat summary.txt; do
    if [ -f "$name" ]; then echo "  $name"; fi
done
exit $status
