# Thin wrapper around CMake. `make` builds, `make test` builds and runs every test,
# `make run` runs the flagship example (or EXAMPLE=name) in a scratch folder.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
MPI_BUILD ?= build-mpi
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
EXAMPLE ?= am241-air-filter
PREFIX ?= /usr/local

.PHONY: all build test test-sanitize test-mpi run bench install clean

all: build

$(BUILD)/CMakeCache.txt:
	@bash .ci/packages.sh build test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(SANITIZE_BUILD)/CMakeCache.txt:
	@bash .ci/packages.sh build test
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DALPHASIM_SANITIZE=ON

# The MPI build: the same tests, with those that start the program on several ranks.
$(MPI_BUILD)/CMakeCache.txt:
	@bash .ci/packages.sh mpi
	cmake -S . -B $(MPI_BUILD) -DCMAKE_BUILD_TYPE=Release -DALPHASIM_MPI=ON

test-mpi: $(MPI_BUILD)/CMakeCache.txt
	cmake --build $(MPI_BUILD) -j $(JOBS)
	cd $(MPI_BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: $(SANITIZE_BUILD)/CMakeCache.txt
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

run: build
	@bash examples/run-example.sh $(BUILD) $(EXAMPLE)

bench:
	@bash .ci/packages.sh bench
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DALPHASIM_BENCH=ON -DALPHASIM_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	@bash bench/run-bench.sh $(BUILD)-bench

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(MPI_BUILD) $(BUILD)-bench
