# The two commands of the README: `make demo` and `make test`.
# `make test-sanitize` runs the tests under the address and undefined-behaviour
# sanitizers; a sanitizer report makes the tov command exit with 86, which no
# test takes for a normal outcome. CMAKE_FLAGS are passed to CMake whenever
# they are given (continuous integration adds -DTOV_WERROR=ON).
BUILD    ?= build
SANBUILD ?= build-sanitize
JOBS     ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-sanitize demo bench clean

all: build

deps:
	@bash scripts/install-deps

configure: | deps
	@if [ ! -f $(BUILD)/build.ninja ] || [ -n "$(CMAKE_FLAGS)" ]; then \
	  cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS); fi

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SANBUILD) -G Ninja -DTOV_SANITIZE=ON -DTOV_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(SANBUILD) -j $(JOBS)
	ASAN_OPTIONS=exitcode=86 ctest --test-dir $(SANBUILD) --output-on-failure -j $(JOBS)

demo: build
	@bash examples/run-demo $(BUILD)

bench: build
	@bash bench/run $(BUILD)

clean:
	rm -rf $(BUILD) $(SANBUILD)
