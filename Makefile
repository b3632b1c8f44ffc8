# The two commands: `make run` builds Kestrane and starts it against the simulator;
# `make test` builds with sanitizers and runs the whole suite.
JOBS ?= $(shell nproc)
RUN_BUILD := build/release
TEST_BUILD := build/test

.PHONY: deps run test sim-root build clean format bench

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(RUN_BUILD) -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BUILD_TESTS=OFF -DKESTRANE_BUILD_BENCH=OFF
	cmake --build $(RUN_BUILD) -j $(JOBS)

sim-root: build
	cmake --build $(RUN_BUILD) --target sim-root

run: sim-root
	scripts/run-kestrane $(RUN_BUILD)

test: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKESTRANE_SANITIZE=ON -DKESTRANE_WERROR=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	scripts/run-tests $(TEST_BUILD)

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BUILD_TESTS=OFF
	cmake --build build/bench -j $(JOBS) --target kestrane_benchmarks
	build/bench/bench/kestrane_benchmarks

format:
	find src simulator tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

.PHONY: tidy
tidy: # static analysis with the checks in .clang-tidy; advice only, the build does not depend on it
	cmake -S . -B build/tidy -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
	cmake --build build/tidy -j $(JOBS)
	run-clang-tidy -p build/tidy -j $(JOBS) -quiet '$(CURDIR)/(src|simulator)/'

clean:
	rm -rf build
