#!/usr/bin/env bash
# Makes measured.n42, the "measured" spectrum of this example, with alphasim itself: the deck
# and detector file of this folder with the values the fit should find (source thickness
# 0.35 um, dead layer 0.15 um, FWHM 18 keV), another seed than the fit's, and 400000 decays.
# The counts of a simulated spectrum are a Poisson-like sample already (each decay lands in a
# channel or not, independently), so no further sampling is needed.
#   bash make-measured.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "${1:-../../build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/deck" "$here/pips450.det" "$here/../../data/nuclides.xml" "$work/"
cd "$work"
sed -i 's/^6.5 0.2 0          M14/6.5 0.35 0         M14/; s/^100000             M28/400000             M28/' deck
sed -i 's/^0.05                          6/0.15                          6/; s/^15.0                          3/18.0                          3/' pips450.det
"$build/alphasim" --seed 4242 --threads 0 < deck > report.txt
"$build/alphasim-spectrum" convert results.dat -o "$here/measured.n42"
echo "measured.n42 written ($(grep -c . results.dat) channels)"
