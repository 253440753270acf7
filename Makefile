# make test  - set up, build the test build (Debug, ASan + UBSan), run every test
# make run   - set up, build, run the main program
# make bench - Release build and the benchmark programs
# make fuzz  - clang build of the libFuzzer targets, each run briefly from its corpus

JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release
FUZZ_DIR := build/fuzz
CMAKE_GEN := -G Ninja
# A compiler cache speeds up rebuilds on a developer machine; CI's fresh machine has none.
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
CMAKE_GEN += -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
# The test programs share a precompiled header, which the cache takes only so.
export CCACHE_SLOPPINESS ?= pch_defines,time_macros
endif

.PHONY: setup test build-test bench build-release fuzz run clean

setup:
	@scripts/setup

# The test build uses clang: under the sanitizers it compiles the project in about two
# thirds of the processor time GCC takes, most of CI's time on a small machine.
TEST_CC ?= clang-19
TEST_CXX ?= clang++-19

$(TEST_DIR)/build.ninja:
	CC=$(TEST_CC) CXX=$(TEST_CXX) cmake -S . -B $(TEST_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DTESSIVA_SANITIZE=ON -DTESSIVA_TESTS=ON \
		-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1

build-test: setup $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

# A 16 MB quarantine instead of the sanitizer's 256 MB: freed memory is still held back
# long enough to catch a use after free, but the programs (and WebKit's rule compiler
# in them) stop paging in fresh memory for nearly every allocation, which made the
# whole run about a third slower.
TEST_ASAN_OPTIONS := detect_leaks=1:abort_on_error=1:quarantine_size_mb=16
# The symbolizer of the test compiler's own version, so that a sanitizer's report names
# functions and lines.
TEST_SYMBOLIZER := /usr/lib/llvm-19/bin/llvm-symbolizer

test: build-test
	cd $(TEST_DIR) && ASAN_OPTIONS=$(TEST_ASAN_OPTIONS) UBSAN_OPTIONS=print_stacktrace=1 \
		ASAN_SYMBOLIZER_PATH=$(TEST_SYMBOLIZER) UBSAN_SYMBOLIZER_PATH=$(TEST_SYMBOLIZER) \
		ctest --output-on-failure -j $(JOBS) --timeout 600

$(RELEASE_DIR)/build.ninja:
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DTESSIVA_TESTS=OFF -DTESSIVA_BENCH=ON

build-release: setup $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS)

bench: build-release
	@set -e; for b in $(RELEASE_DIR)/bench/*; do \
		[ -x "$$b" ] || continue; echo "== $$b"; "$$b" $(BENCH_ARGS); done

$(FUZZ_DIR)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
		-DTESSIVA_TESTS=OFF -DTESSIVA_FUZZ=ON \
		-DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function" \
		-DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function"

fuzz: setup $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	cd $(FUZZ_DIR) && ctest --output-on-failure -j $(JOBS) -L fuzz

run: build-release
	$(RELEASE_DIR)/bundle/bin/tessiva

clean:
	rm -rf build
