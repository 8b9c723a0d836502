# The two commands of the README, and the build directories behind them.
#   make test   installs what is missing, builds sanitized, runs every test and the fuzzers
#   make demo   installs what is missing, builds, runs what the suite can show so far
JOBS      ?= $(shell nproc)
TEST_DIR  ?= build/test
FUZZ_DIR  ?= build/fuzz
DEMO_DIR  ?= build/demo
FUZZ_SECONDS ?= 15

.PHONY: all deps test unit fuzz demo clean

all: deps
	cmake -S . -B $(DEMO_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(DEMO_DIR) -j $(JOBS)

deps:
	@scripts/install-deps

test: unit fuzz

unit: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEQ_SANITIZE=ON -DZEQ_BENCH=ON \
	  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
	cmake --build $(TEST_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_DIR) -j $(JOBS) --output-on-failure --no-tests=error

fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEQ_SANITIZE=ON -DZEQ_FUZZ=ON \
	  -DZEQ_FUZZ_SECONDS=$(FUZZ_SECONDS) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target zeq_fuzzers
	ctest --test-dir $(FUZZ_DIR) -j $(JOBS) -L fuzz --output-on-failure --no-tests=error

demo: all
	scripts/demo $(DEMO_DIR)

clean:
	rm -rf build
