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

# The benchmarks are built here too (not run), so that a change of the code they drive cannot leave
# them broken unseen.
test: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKESTRANE_SANITIZE=ON -DKESTRANE_WERROR=ON \
		-DKESTRANE_BUILD_BENCH=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	scripts/run-tests $(TEST_BUILD)

# The tests of threads (label "concurrency") under ThreadSanitizer; any report fails the run.
TSAN_BUILD := build/tsan
.PHONY: test-tsan
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKESTRANE_TSAN=ON -DKESTRANE_WERROR=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target concurrency-tests
	scripts/run-tests $(TSAN_BUILD) -L concurrency

# Every libFuzzer target (fuzz/) built with clang under ASan and UBSan and run for a short time
# over its seed corpus, the targets side by side; any crash, leak or sanitizer report fails.
# `scripts/run-fuzz build/fuzz -runs=1000000` is the long run (docs/reliability.md).
FUZZ_BUILD := build/fuzz
FUZZ_SECONDS ?= 8
.PHONY: fuzz-smoke
fuzz-smoke:
	@scripts/install-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DKESTRANE_BUILD_FUZZ=ON \
		-DKESTRANE_SANITIZE=ON -DKESTRANE_BUILD_TESTS=OFF -DKESTRANE_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-targets
	FUZZ_JOBS=$(JOBS) scripts/run-fuzz $(FUZZ_BUILD) -max_total_time=$(FUZZ_SECONDS)

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BUILD_TESTS=OFF -DKESTRANE_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target kestrane_benchmarks kestrane_submission_benchmarks kestrane_memory_benchmarks
	dbus-run-session -- build/bench/bench/kestrane_benchmarks
	dbus-run-session -- build/bench/bench/kestrane_submission_benchmarks
	QT_QPA_PLATFORM=offscreen build/bench/bench/kestrane_memory_benchmarks

format:
	$(SOURCES) | xargs clang-format -i

SOURCES = find src simulator tests bench fuzz \( -name '*.cpp' -o -name '*.h' \)

.PHONY: format-check doc-check tidy lint
format-check: # every C++ file as the repository's .clang-format has it
	@scripts/install-deps lint
	$(SOURCES) | xargs clang-format --dry-run --Werror

doc-check: # docs/architecture.md names every header under src/ in its folder's row
	scripts/check-architecture-doc

# The checks in .clang-tidy, as errors, on src/. Reuses the compile commands of the test build
# (made by `make test`), so the generated headers are there; without them it refuses rather than
# start a whole test run.
tidy:
	@scripts/install-deps lint
	@if [ ! -f $(TEST_BUILD)/compile_commands.json ]; then \
		echo "make tidy: $(TEST_BUILD)/compile_commands.json is missing; run 'make test' first." >&2; \
		exit 1; \
	fi
	run-clang-tidy -p $(TEST_BUILD) -j $(JOBS) -quiet '$(CURDIR)/src/'

# CI runs it after `make test`.
lint: format-check doc-check tidy

# The user guide's pictures of the real windows, under Xvfb with a window manager.
.PHONY: docs-screenshots
docs-screenshots: sim-root
	@scripts/install-deps docs
	scripts/docs-screenshots $(RUN_BUILD) docs/images

# A release .deb with its library dependencies worked out by dpkg-shlibdeps.
.PHONY: package
package: build
	@scripts/install-deps package
	cd $(RUN_BUILD) && cpack -G DEB

# The release .deb installed and checked as a user's machine would get it, lintian included.
.PHONY: package-test
package-test: package
	@scripts/install-deps package
	tests/install/installed-version $(RUN_BUILD) \
	  "$$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $(RUN_BUILD)/CMakeCache.txt)" deb \
	  "$$(ls -t $(RUN_BUILD)/kestrane_*.deb | head -n 1)"

clean:
	rm -rf build
