#!/usr/bin/env bash
# Makes sure the Debian packages a make target needs are on the machine. Missing ones are
# installed when we can (as root with apt-get); otherwise we stop with the one line to run.
#   packages.sh build|test|mpi|fuzz|bench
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
    *)
        echo "packages.sh: unknown target '$target'" >&2
        exit 2
        ;;
    esac
done

[ ${#need[@]} -eq 0 ] && exit 0
# Each package once, in the order first asked for.
mapfile -t need < <(printf '%s\n' "${need[@]}" | awk '!seen[$0]++')
if [ "$(id -u)" -eq 0 ] && has_cmd apt-get; then
    echo "Installing: ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need[@]}"
else
    echo "Missing packages. Install them with:" >&2
    echo "    sudo apt-get install ${need[*]}" >&2
    exit 1
fi
