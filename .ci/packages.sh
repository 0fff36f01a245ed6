#!/usr/bin/env bash
# Makes sure the Debian packages a make target needs are on the machine. Missing ones are
# installed when we can (as root with apt-get); otherwise we stop with the one line to run.
#   packages.sh build|test|python|mpi|fuzz|bench|web|format
set -euo pipefail

need=()
has_file() { compgen -G "$1" >/dev/null; }
has_cmd() { command -v "$1" >/dev/null 2>&1; }
want() {  # want PACKAGE TEST...: PACKAGE is missing when the test fails
    local package=$1
    shift
    "$@" || need+=("$package")
}

want cmake has_cmd cmake
want g++ has_cmd g++
want make has_cmd make
for target in "$@"; do
    case $target in
    build)
        want libpugixml-dev has_file /usr/include/pugixml.hpp
        want libtomlplusplus-dev has_file /usr/include/toml++/toml.h
        want libnlopt-cxx-dev has_file /usr/include/nlopt.hpp
        ;;
    test)
        want libgtest-dev has_file /usr/include/gtest/gtest.h
        # The same-bits test builds the program with clang as well.
        want clang has_cmd clang++
        ;;
    python)
        # The Python module (Debian's python3, for which these are packaged), its tests and
        # the example's plots (matplotlib), and pip install . without the network.
        want python3-dev has_file '/usr/include/python3*/Python.h'
        want python3-pybind11 has_file '/usr/lib/python3/dist-packages/pybind11/__init__.py'
        want python3-numpy has_file '/usr/lib/python3/dist-packages/numpy/__init__.py'
        want python3-pytest has_file '/usr/lib/python3/dist-packages/pytest/__init__.py'
        want python3-matplotlib has_file '/usr/lib/python3/dist-packages/matplotlib/__init__.py'
        want python3-setuptools has_file '/usr/lib/python3/dist-packages/setuptools/__init__.py'
        want python3-pip has_file '/usr/lib/python3/dist-packages/pip/__init__.py'
        want python3-venv has_file '/usr/lib/python3*/ensurepip/__init__.py'
        ;;
    format)
        want clang-format has_cmd clang-format
        ;;
    bench)
        want libbenchmark-dev has_file /usr/include/benchmark/benchmark.h
        ;;
    mpi)
        want libpugixml-dev has_file /usr/include/pugixml.hpp
        want libgtest-dev has_file /usr/include/gtest/gtest.h
        want libopenmpi-dev has_cmd mpicxx
        want openmpi-bin has_cmd mpirun
        ;;
    fuzz)
        want clang has_cmd clang++
        want libclang-rt-14-dev has_file '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'
        ;;
    web)
        # The page: emscripten (with Debian's node-acorn for its optimiser), the sources of
        # pugixml and NLopt (apt-get source needs dpkg-dev and deb-src entries, below), toml++'s
        # headers, and the browser test: chromium, its driver and Selenium.
        want emscripten has_cmd emcc
        want node-acorn has_file /usr/share/nodejs/acorn/package.json
        want dpkg-dev has_cmd dpkg-source
        want libtomlplusplus-dev has_file /usr/include/toml++/toml.h
        want chromium has_cmd chromium
        want chromium-driver has_cmd chromedriver
        want python3-selenium has_file '/usr/lib/python3/dist-packages/selenium/__init__.py'
        web_sources=yes
        ;;
    *)
        echo "packages.sh: unknown target '$target'" >&2
        exit 2
        ;;
    esac
done

# apt-get source needs deb-src entries: one for the Debian mirror the machine already uses,
# in the deb822 format of /etc/apt/sources.list.d/debian.sources.
has_deb_src() { grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; }
if [ "${web_sources:-}" = yes ] && ! has_deb_src; then
    debian_sources=/etc/apt/sources.list.d/debian.sources
    if [ "$(id -u)" -eq 0 ] && [ -f "$debian_sources" ]; then
        echo "Adding deb-src entries for $debian_sources (the web build fetches pugixml and NLopt sources)"
        # The first stanza (the main archive) with its Types set to deb-src.
        awk 'BEGIN { RS = ""; ORS = "\n\n" } NR == 1 { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
            "$debian_sources" >/etc/apt/sources.list.d/debian-src.sources
        apt-get update -qq
    else
        echo "The web build fetches Debian source packages; add deb-src entries with:" >&2
        echo "    sudo sed -i 's/^Types: deb\$/Types: deb deb-src/' $debian_sources && sudo apt-get update" >&2
        exit 1
    fi
fi

[ ${#need[@]} -eq 0 ] && exit 0
# Each package once, in the order first asked for.
mapfile -t need < <(printf '%s\n' "${need[@]}" | awk '!seen[$0]++')
if [ "$(id -u)" -eq 0 ] && has_cmd apt-get; then
    echo "Installing: ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # Without recommends: chromium's would bring a desktop's worth of services.
    apt-get install -y -qq --no-install-recommends "${need[@]}"
else
    echo "Missing packages. Install them with:" >&2
    echo "    sudo apt-get install --no-install-recommends ${need[*]}" >&2
    exit 1
fi
