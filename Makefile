# Thin wrapper around CMake. `make` builds, `make test` builds and runs every test,
# `make run` runs the flagship example (or EXAMPLE=name) in a scratch folder, `make python` builds
# the Python module into $(BUILD)/python.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
MPI_BUILD ?= build-mpi
WEB_BUILD ?= build-web
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
EXAMPLE ?= am241-air-filter
PREFIX ?= /usr/local

.PHONY: all build test test-sanitize test-mpi test-web web run bench install clean format format-check python

all: build

# The Python module is built when its packages are there; without them the rest is built all the
# same (make python asks for them).
$(BUILD)/CMakeCache.txt:
	@bash .ci/packages.sh build test
	@bash .ci/packages.sh python || echo "The Python module (make python) is left out until they are installed."
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(SANITIZE_BUILD)/CMakeCache.txt:
	@bash .ci/packages.sh build test
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DALPHASIM_SANITIZE=ON

# The MPI build differs from the plain one only in how a run's chunks are dealt: it runs the
# tests that start the program on several ranks, the other thread- and rank-identity tests, the
# wire format and the whole-run cases. The fit and the Python module are not built there (they
# never run on ranks).
MPI_TESTS ?= OneAnswer|WholeRun|Wire|DecayPlan|Chunk
$(MPI_BUILD)/CMakeCache.txt:
	@bash .ci/packages.sh mpi
	cmake -S . -B $(MPI_BUILD) -DCMAKE_BUILD_TYPE=Release -DALPHASIM_MPI=ON -DALPHASIM_FIT=OFF \
		-DALPHASIM_PYTHON=OFF

test-mpi: $(MPI_BUILD)/CMakeCache.txt
	cmake --build $(MPI_BUILD) -j $(JOBS) --target alphasim_tests
	cd $(MPI_BUILD) && ctest --output-on-failure -j $(JOBS) -R '$(MPI_TESTS)'

# Under the sanitizers every test but the heavy statistical ones (label "heavy"), which the
# optimised build of `make test` runs.
test-sanitize: $(SANITIZE_BUILD)/CMakeCache.txt
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target alphasim_tests
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -LE heavy

# The page: $(WEB_BUILD)/alphasim.html, alphasim in WebAssembly in one file (web/build.sh).
web:
	@bash .ci/packages.sh web
	JOBS=$(JOBS) bash web/build.sh $(WEB_BUILD)

# The page in headless Chromium, opened from the file system, against the programs of $(BUILD).
test-web: web $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target alphasim alphasim-spectrum alphasim-fit
	/usr/bin/python3 tests/web/test_page.py --page $(WEB_BUILD)/alphasim.html --build $(BUILD)

# The Python module alphasim in $(BUILD)/python/alphasim, with the programs' libraries:
#   PYTHONPATH=$(BUILD)/python python3 -c "import alphasim"
python: $(BUILD)/CMakeCache.txt
	@bash .ci/packages.sh python
	cmake -S . -B $(BUILD) -DALPHASIM_PYTHON=ON
	cmake --build $(BUILD) -j $(JOBS) --target alphasim_python

# Only the program the example runs: the tests are built by `make test`.
run: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target alphasim
	@bash examples/run-example.sh $(BUILD) $(EXAMPLE)

# Fuzzing: every tests/fuzz/*_fuzz.cpp, built with clang, ASan, UBSan and libFuzzer, runs for
# FUZZ_SECONDS (30) from its seed corpus; findings land in $(FUZZ_BUILD)/fuzz-findings/.
FUZZ_BUILD ?= build-fuzz
FUZZ_CXX ?= clang++
.PHONY: test-fuzz clean-fuzz
$(FUZZ_BUILD)/CMakeCache.txt:
	@bash .ci/packages.sh build fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
		-DALPHASIM_FUZZ=ON -DALPHASIM_TESTS=OFF

test-fuzz: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target alphasim_fuzzers
	@bash tests/fuzz/run-fuzz.sh $(FUZZ_BUILD)

clean: clean-fuzz
clean-fuzz:
	rm -rf $(FUZZ_BUILD)

bench:
	@bash .ci/packages.sh bench
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DALPHASIM_BENCH=ON -DALPHASIM_TESTS=OFF \
		-DALPHASIM_PYTHON=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	@bash bench/run-bench.sh $(BUILD)-bench

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(MPI_BUILD) $(BUILD)-bench $(WEB_BUILD)

# The C++ sources in the repository's one layout (.clang-format); format-check changes nothing
# and fails on the first file that differs.
format:
	@bash .ci/packages.sh format
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	@bash .ci/packages.sh format
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
