# The two commands of the README: `make demo` and `make test`.
# `make test-sanitize` runs the tests under the address and undefined-behaviour
# sanitizers; a sanitizer report makes the tov command exit with 86, which no
# test takes for a normal outcome. CMAKE_FLAGS are passed to CMake whenever
# they are given (continuous integration adds -DTOV_WERROR=ON).
BUILD    ?= build
SANBUILD ?= build-sanitize
FUZZBUILD ?= build-fuzz
CLANGBUILD ?= build-clang
# `make fuzz` runs each fuzzer for FUZZ_SECONDS (one after the other);
# FUZZ_FORK=N runs N processes of each at a time.
FUZZ_SECONDS ?= 600
FUZZ_FORK ?=
FUZZERS  ?= csv program parser sqlite velt gantor
JOBS     ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build python test test-sanitize test-clang demo bench clean fuzz alloc-sweep format format-check

all: build

deps:
	@bash scripts/install-deps

configure: | deps
	@if [ ! -f $(BUILD)/build.ninja ] || [ -n "$(CMAKE_FLAGS)" ]; then \
	  cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); fi

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# The Python package alone (build/python; `make build` builds it too).
python: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target tov_python

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SANBUILD) -G Ninja -DTOV_SANITIZE=ON -DTOV_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(SANBUILD) -j $(JOBS)
	ASAN_OPTIONS=exitcode=86 ctest --test-dir $(SANBUILD) --output-on-failure -j $(JOBS)

# The same tests built with clang, which keeps the tree free of what only
# clang warns about.
test-clang:
	@bash scripts/install-deps --clang
	CC=clang CXX=clang++ cmake -S . -B $(CLANGBUILD) -G Ninja -DTOV_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(CLANGBUILD) -j $(JOBS)
	ctest --test-dir $(CLANGBUILD) --output-on-failure -j $(JOBS)

# The layout of the C and C++ sources (.clang-format): `make format` applies
# it, `make format-check` fails on any file that differs.
format:
	@bash scripts/install-deps --format
	@bash scripts/format

format-check:
	@bash scripts/install-deps --format
	@bash scripts/format --check

# libFuzzer runs of the harnesses in tests/fuzz with clang; new inputs go to
# $(FUZZBUILD)/fuzz/corpus/NAME, crashes to $(FUZZBUILD)/fuzz/finds/NAME (see
# tests/fuzz/README.md for keeping a find in the corpus).
fuzz:
	@bash scripts/install-deps --fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) -G Ninja -DTOV_FUZZ=ON -DTOV_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZBUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZERS))
	@FUZZ_FORK=$(FUZZ_FORK) bash tests/fuzz/run $(FUZZBUILD) $(FUZZ_SECONDS) $(FUZZERS)

# Every example program with the Nth memory request failing, for every N
# (`make test` runs the same test with a stride under the sanitizers).
alloc-sweep: build
	TOV_SWEEP_STRIDE=1 $(BUILD)/bin/alloc_sweep_test

demo: build
	@bash examples/run-demo $(BUILD)

bench: build
	@bash bench/run $(BUILD)

clean:
	rm -rf $(BUILD) $(SANBUILD) $(CLANGBUILD) $(FUZZBUILD)
