# Developer commands. Each build type has its own directory under build*/.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake

.PHONY: all build run test test-sanitize test-invariants bench clean

all: build

build:
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build build -j $(JOBS)

# Release engine on the terminal: type UCI commands, "quit" to leave.
run: build
	./build/quindle

# Build and run every test.
test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

# The same tests under address and undefined-behaviour sanitizers.
test-sanitize:
	$(CMAKE) -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINDLE_SANITIZE=ON -DQUINDLE_BUILD_BENCH=OFF
	$(CMAKE) --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# The tests with the Board's redundant views checked after every make and unmake.
test-invariants:
	$(CMAKE) -S . -B build-invariants -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINDLE_CHECK_INVARIANTS=ON -DQUINDLE_BUILD_BENCH=OFF
	$(CMAKE) --build build-invariants -j $(JOBS)
	ctest --test-dir build-invariants --output-on-failure -j $(JOBS)

# Speed, in Release: perft, the evaluation benchmark and the search bench
# (whose total node count is the search's fingerprint).
bench: build
	./build/bench/bench_perft
	./build/bench/bench_evaluate
	./build/quindle-bench

clean:
	rm -rf build build-sanitize build-invariants
