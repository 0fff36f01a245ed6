#!/usr/bin/env bash
# Makes measured.n42, the "measured" spectrum of this example, with alphasim itself: a sample
# holding Pu-239, Pu-240, Pu-238 and Am-241, to which a Pu-242 tracer was added; the chemistry
# brought 85 % of each onto one electroplated disc, counted for a known live time on the
# detector of pips450.det, with source and detector values the fit is not told (source layer
# 0.04 um, dead layer 0.08 um, FWHM 13 keV).
#
# The number of decays of each nuclide is drawn from Poisson(recovery x activity x live time),
# the activity on the disc times the live time; alphasim then
# follows that many decays (another seed per nuclide), so each nuclide's counts are Poisson as a
# real measurement's are. The spectra are added channel by channel, a flat background with
# Poisson counts is added to every channel, and the sum is written as a text table with the live
# time and a calibration 3 keV off (channel i's lower edge is truly 3600 + 2 i keV, the file
# says 3603 + 2 i keV), which alphasim-spectrum turns into N42.
#   bash make-measured.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "${1:-../../build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

live=500000            # s
background=5e-8        # counts per keV per second, flat
width=2                # keV per channel: the deck's M12
first=3600             # keV: true lower edge of the file's first channel
channels=1024
stale=3                # keV the file's calibration reads high
seed=20240311          # of the draws below; alphasim's seeds are 101 to 105
nuclides=(Pu-242 Pu-239 Pu-240 Pu-238 Am-241)
activities=(0.050 0.020 0.006 0.004 0.010)  # Bq in the sample; the tracer's as added
recovery=0.85          # share of the sample's activity that reached the disc

# The draws: decays per nuclide, then the background of each channel. A generator of our own
# (Park and Miller's minimal standard, exact in the doubles awk computes with), so that every
# awk draws the same numbers; Poisson numbers by Knuth's product of uniforms, in pieces of mean
# at most 400 (a sum of Poisson numbers is Poisson).
awk -v seed="$seed" -v live="$live" -v recovery="$recovery" -v activities="${activities[*]}" \
    -v perChannel="$(awk -v b="$background" -v w="$width" -v t="$live" 'BEGIN { printf "%.10g", b * w * t }')" \
    -v channels="$channels" -v decaysFile="$work/decays.txt" -v backgroundFile="$work/background.txt" '
function uniform() { state = (48271 * state) % 2147483647; return state / 2147483647 }
function poisson(mean,    total, piece, limit, product) {
    total = 0
    while (mean > 0) {
        piece = mean < 400 ? mean : 400
        mean -= piece
        limit = exp(-piece)
        product = uniform()
        while (product > limit) { total++; product *= uniform() }
    }
    return total
}
BEGIN {
    state = seed
    n = split(activities, a, " ")
    for (k = 1; k <= n; k++) print poisson(recovery * a[k] * live) > decaysFile
    for (i = 0; i < channels; i++) print poisson(perChannel) > backgroundFile
}'

tables=()
for k in "${!nuclides[@]}"; do
    nuclide=${nuclides[$k]}
    decays=$(sed -n "$((k + 1))p" "$work/decays.txt")
    run="$work/$nuclide"
    mkdir "$run"
    cp "$here/deck" "$here/pips450.det" "$here/../../data/nuclides.xml" "$run/"
    sed -i -E "s/^Pu-242( +M4 )/$nuclide\1/; s/^7\.9 0\.02 0 ( +M14 )/7.9 0.04 0 \1/; s/^100000( +M28 )/$decays\1/" "$run/deck"
    sed -i -E "s/^0\.05( +6 )/0.08\1/; s/^11\.0( +3 )/13.0\1/" "$run/pips450.det"
    (cd "$run" && "$build/alphasim" --seed $((101 + k)) --threads 0 < deck > report.txt)
    tables+=("$run/results.dat")
    echo "$nuclide: ${activities[$k]} Bq in the sample, $decays decays on the disc, $(awk '{ n += $3 } END { print n }' "$run/results.dat") counts"
done

# results.dat row k (from 0) spans [(k + 1) w, (k + 2) w) keV: the file's channel i is row
# first / w - 1 + i of every nuclide's table.
awk -v rows="$(( first / width - 1 ))" -v channels="$channels" -v live="$live" -v c0="$((first + stale))" -v c1="$width" '
FNR == 1 { file++ }
file <= 5 { k = FNR - 1 - rows; if (k >= 0 && k < channels) sum[k] += $3; next }
{ sum[FNR - 1] += $1; bg += $1 }
END {
    print "# title: plutonium sample with a Pu-242 tracer (made by alphasim: make-measured.sh)"
    print "# live time (s): " live
    print "# real time (s): " live
    print "# calibration: " c0 " " c1 " (keV = c0 + c1*i, i from 0 at the lower edge of the first channel)"
    print "channel,counts"
    for (i = 0; i < channels; i++) { print i "," sum[i]; total += sum[i] }
    printf "background: %d counts; in all %d counts\n", bg, total > "/dev/stderr"
}' "${tables[@]}" "$work/background.txt" > "$work/measured.csv"
"$build/alphasim-spectrum" convert "$work/measured.csv" -o "$here/measured.n42"
