#!/usr/bin/env bash
# Makes measured.n42, the "measured" spectrum of this example, with alphasim itself: a water
# sample with very little Po-210, to which a Po-209 tracer was added (its certificate names a
# small Po-208 impurity); the chemistry brought 80 % of the polonium onto a silver disc,
# counted on the detector of pips450.det with the deck's source and detector values.
#
# Every activity decays with its own half-life from its date to the count: the tracer's and
# the impurity's from the certificate's date, Po-210's from the sampling date. The number of
# alpha decays on the disc while the analyser was live is drawn from a Poisson distribution of
# mean recovery x alpha branch x (live time / real time) x the decays during the count,
# A(reference) exp(-lambda elapsed) (1 - exp(-lambda real)) / lambda; alphasim follows that
# many decays (another seed per nuclide), the spectra are added channel by channel, a flat
# background with Poisson counts is added to every channel, and the sum is written as a text
# table with the times and the calibration, which alphasim-spectrum turns into N42.
#   bash make-measured.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "${1:-../../build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

start=2024-03-01T10:00:00   # the count's start
live=259200                 # s: three days
real=259260                 # s
background=1e-7             # counts per keV per second, flat
width=2                     # keV per channel: the deck's M12
first=3600                  # keV: lower edge of the file's first channel
channels=1024
seed=20240301               # of the draws below; alphasim's seeds are 201 to 203
recovery=0.80               # share of the sample's polonium that reached the disc
nuclides=(Po-209 Po-208 Po-210)
activities=(0.0500 0.0002 0.00002)  # Bq at their dates: the certificate's, the sampling's
# Seconds from each activity's date to the count's start: the certificate is of 2023-06-01,
# 264 days and 8 hours before the sampling (2024-02-20T08:00), which is 10 days and 2 hours
# before the count.
elapsed=(23709600 23709600 871200)
half_lives=(3913058824 91451971.548 11955712.32)  # s: 124 y, 2.898 y, 138.3763 d (decay-data.tsv)
branches=(0.99546 0.999958 1)                   # alpha decays per decay (decay-data.tsv)

# The draws: decays per nuclide, then the background of each channel. A generator of our own
# (Park and Miller's minimal standard, exact in the doubles awk computes with), so that every
# awk draws the same numbers; Poisson numbers by Knuth's product of uniforms, in pieces of mean
# at most 400 (a sum of Poisson numbers is Poisson).
awk -v seed="$seed" -v live="$live" -v real="$real" -v recovery="$recovery" \
    -v activities="${activities[*]}" -v elapsed="${elapsed[*]}" -v halfLives="${half_lives[*]}" \
    -v branches="${branches[*]}" \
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
    split(elapsed, e, " ")
    split(halfLives, t, " ")
    split(branches, b, " ")
    for (k = 1; k <= n; k++) {
        lambda = log(2) / t[k]
        during = a[k] * exp(-lambda * e[k]) * (1 - exp(-lambda * real)) / lambda
        print poisson(recovery * b[k] * live / real * during) > decaysFile
    }
    for (i = 0; i < channels; i++) print poisson(perChannel) > backgroundFile
}'

tables=()
for k in "${!nuclides[@]}"; do
    nuclide=${nuclides[$k]}
    decays=$(sed -n "$((k + 1))p" "$work/decays.txt")
    if [ "$decays" -eq 0 ]; then
        echo "$nuclide: no decay drawn"
        continue
    fi
    run="$work/$nuclide"
    mkdir "$run"
    cp "$here/deck" "$here/pips450.det" "$here/../../data/nuclides.xml" "$run/"
    sed -i -E "s/^Po-209( +M4 )/$nuclide\1/; s/^100000( +M28 )/$decays\1/" "$run/deck"
    (cd "$run" && "$build/alphasim" --seed $((201 + k)) --threads 0 < deck > report.txt)
    tables+=("$run/results.dat")
    echo "$nuclide: ${activities[$k]} Bq at its date, $decays alpha decays on the disc, $(awk '{ n += $3 } END { print n }' "$run/results.dat") counts"
done

# results.dat row k (from 0) spans [(k + 1) w, (k + 2) w) keV: the file's channel i is row
# first / w - 1 + i of every nuclide's table.
awk -v rows="$(( first / width - 1 ))" -v channels="$channels" -v live="$live" -v real="$real" \
    -v start="$start" -v c0="$first" -v c1="$width" -v spectra="${#tables[@]}" '
FNR == 1 { file++ }
file <= spectra { k = FNR - 1 - rows; if (k >= 0 && k < channels) sum[k] += $3; next }
{ sum[FNR - 1] += $1; bg += $1 }
END {
    print "# title: water sample with a Po-209 tracer (made by alphasim: make-measured.sh)"
    print "# start time: " start
    print "# live time (s): " live
    print "# real time (s): " real
    print "# calibration: " c0 " " c1 " (keV = c0 + c1*i, i from 0 at the lower edge of the first channel)"
    print "channel,counts"
    for (i = 0; i < channels; i++) { print i "," sum[i]; total += sum[i] }
    printf "background: %d counts; in all %d counts\n", bg, total > "/dev/stderr"
}' "${tables[@]}" "$work/background.txt" > "$work/measured.csv"
"$build/alphasim-spectrum" convert "$work/measured.csv" -o "$here/measured.n42"
