# The two commands of the README, and the build directories behind them.
#   make test   installs what is missing, builds sanitized, runs every test and the fuzzers
#   make demo   installs what is missing, builds the programs, runs what the suite can show so far
# make test is one clang build with AddressSanitizer and UndefinedBehaviorSanitizer that holds the
# tests, the benchmarks (built, never run) and the libFuzzer harnesses; `make unit` and `make fuzz`
# run its tests and its fuzzers alone. CTest runs twice as many jobs as there are cores: most tests
# wait on processes and sockets rather than compute.
JOBS       ?= $(shell nproc)
CTEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
TEST_DIR   ?= build/test
DEMO_DIR   ?= build/demo
FUZZ_SECONDS ?= 5

# A compiler cache where one is installed (scripts/install-deps installs ccache): paths are taken
# relative to the checkout and the working folder is left out of the hash (a debug build would
# otherwise hash it), so that two clones share what they compiled.
CCACHE := $(shell command -v ccache 2>/dev/null)
LAUNCHER := $(if $(CCACHE),-DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= true
export CCACHE_SLOPPINESS ?= pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: all deps build test unit fuzz demo clean

all: deps
	cmake -S . -B $(DEMO_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEQ_TESTS=OFF -DZEQ_BENCH=OFF \
	  $(LAUNCHER)
	cmake --build $(DEMO_DIR) -j $(JOBS)

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEQ_SANITIZE=ON -DZEQ_BENCH=ON \
	  -DZEQ_WITH_FUZZERS=ON -DZEQ_PCH=ON -DZEQ_FUZZ_SECONDS=$(FUZZ_SECONDS) -DZEQ_TEST_PROCESSORS=$(JOBS) \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $(LAUNCHER)
	cmake --build $(TEST_DIR) -j $(JOBS) --target all zeq_fuzzers

test: unit fuzz

unit: build
	ctest --test-dir $(TEST_DIR) -j $(CTEST_JOBS) -LE fuzz --output-on-failure --no-tests=error

fuzz: build
	ctest --test-dir $(TEST_DIR) -j $(CTEST_JOBS) -L fuzz --output-on-failure --no-tests=error

demo: all
	scripts/demo $(DEMO_DIR)

clean:
	rm -rf build
