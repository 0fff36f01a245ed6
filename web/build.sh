#!/usr/bin/env bash
# Builds the page: one self-contained HTML file with alphasim compiled to WebAssembly.
#   bash web/build.sh [BUILD_DIR]        (default build-web; the page is BUILD_DIR/alphasim.html)
# Needs Debian's emscripten, and deb-src entries for pugixml's and NLopt's source packages
# (.ci/packages.sh web sees to both).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-web}
jobs=${JOBS:-2}
mkdir -p "$build"
build=$(cd "$build" && pwd)

# emcc runs its JavaScript optimiser with the node on the PATH; a node that is not Debian's
# own does not look in /usr/share/nodejs, where Debian's node-acorn is.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# pugixml and NLopt from their Debian source packages, fetched once per build folder.
sources=$build/sources
fetch() {  # fetch PACKAGE: unpacked in $sources/PACKAGE
    local package=$1
    [ -d "$sources/$package" ] && return
    local scratch=$sources/.fetch-$package
    rm -rf "$scratch"
    mkdir -p "$scratch"
    (cd "$scratch" && apt-get source -qq "$package" >/dev/null 2>&1) || {
        echo "web/build.sh: 'apt-get source $package' failed; run: bash .ci/packages.sh web" >&2
        exit 1
    }
    mv "$scratch/$(cd "$scratch" && ls -d "$package"-*/ | head -n 1)" "$sources/$package"
    rm -rf "$scratch"
}
fetch pugixml
fetch nlopt

deps=$build/deps
if [ ! -f "$deps/lib/libnlopt.a" ]; then
    echo "Building NLopt for WebAssembly"
    emcmake cmake -S "$sources/nlopt" -B "$build/nlopt" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
        -DNLOPT_CXX=OFF -DNLOPT_PYTHON=OFF -DNLOPT_OCTAVE=OFF -DNLOPT_MATLAB=OFF -DNLOPT_GUILE=OFF \
        -DNLOPT_SWIG=OFF -DNLOPT_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$deps" >"$build/nlopt-configure.log" 2>&1 ||
        { cat "$build/nlopt-configure.log" >&2; exit 1; }
    cmake --build "$build/nlopt" -j "$jobs" >"$build/nlopt-build.log" 2>&1 || { cat "$build/nlopt-build.log" >&2; exit 1; }
    cmake --install "$build/nlopt" >/dev/null
fi

# toml++ is header-only: Debian's headers, without the rest of /usr/include.
mkdir -p "$build/include"
ln -sfn /usr/include/toml++ "$build/include/toml++"

if [ ! -f "$build/wasm/CMakeCache.txt" ]; then
    emcmake cmake -S "$repo/web" -B "$build/wasm" -DCMAKE_BUILD_TYPE=Release \
        -DPUGIXML_SOURCE_DIR="$sources/pugixml" -DWEB_DEPS_PREFIX="$deps" -DTOMLPP_INCLUDE_DIR="$build/include" >/dev/null
fi
cmake --build "$build/wasm" -j "$jobs"
python3 "$repo/web/assemble.py" --core "$build/wasm/alphasim-core.js" --out "$build/alphasim.html"
