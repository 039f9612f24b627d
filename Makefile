# Developer commands. Each build type has its own directory under build*/.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
PREFIX ?= /usr/local

.PHONY: all dependencies build native run test test-sanitize test-invariants bench match soak fuzz lint install clean

all: build

# Every build first checks its Debian packages: missing ones are installed
# (as root or through sudo), or the command to install them is shown and
# make stops, before anything is built.
dependencies:
	@.ci/dependencies build

build: dependencies
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build build -j $(JOBS)

# A Release engine tuned for this machine's processor (-march=native), in
# build-native/. The default build runs on any x86-64.
native: dependencies
	$(CMAKE) -S . -B build-native -DCMAKE_BUILD_TYPE=Release -DQUINDLE_NATIVE=ON -DQUINDLE_BUILD_TESTS=OFF
	$(CMAKE) --build build-native -j $(JOBS)

# Release engine on the terminal: type UCI commands, "quit" to leave.
run: build
	./build/quindle

# Build and run every test.
test: build
	ctest --test-dir build --output-on-failure -j $(JOBS)

# The same tests under address and undefined-behaviour sanitizers.
test-sanitize: dependencies
	$(CMAKE) -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINDLE_SANITIZE=ON -DQUINDLE_BUILD_BENCH=OFF
	$(CMAKE) --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# The tests with the Board's redundant views checked after every make and unmake.
test-invariants: dependencies
	$(CMAKE) -S . -B build-invariants -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINDLE_CHECK_INVARIANTS=ON -DQUINDLE_BUILD_BENCH=OFF
	$(CMAKE) --build build-invariants -j $(JOBS)
	ctest --test-dir build-invariants --output-on-failure -j $(JOBS)

# Speed, in Release: perft, the evaluation benchmark and the search bench
# (whose total node count is the search's fingerprint).
bench: build
	./build/bench/bench_perft
	./build/bench/bench_evaluate
	./build/quindle-bench

# The time-control check as a chess interface runs it: 100 games of the engine
# against itself at 10 s + 0.1 s (about 10 minutes on 5 cores). Log: build/match.log.
match: build
	./build/quindle-referee --engine build/quindle --games 100 --time 10000 --inc 100 --concurrency 5 --seed 1 --log build/match.log

# A short soak: fast games with options changed between games, restarts with new
# weights, pondering, and "stop"/"isready"/"ucinewgame" at random moments; then
# games with one side under the sanitizers, at a slower clock since that build is
# several times slower. Logs: build/soak*.log.
SOAK_GAMES ?= 200
soak: build
	./build/quindle-referee --engine build/quindle --soak --games $(SOAK_GAMES) --time 1000 --inc 10 --concurrency 4 --seed 1 --log build/soak.log
	$(CMAKE) -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINDLE_SANITIZE=ON -DQUINDLE_BUILD_BENCH=OFF
	$(CMAKE) --build build-sanitize -j $(JOBS) --target quindle
	./build/quindle-referee --engine1 build/quindle --engine-cmd build-sanitize/quindle --soak --games 20 --time 5000 --inc 200 --concurrency 4 --seed 2 --log build/soak-sanitize.log

# The libFuzzer targets (FEN reader, UCI session, book reader) under the
# address and undefined-behaviour sanitizers, FUZZ_SECONDS each. Needs clang.
FUZZ_SECONDS ?= 60
fuzz:
	@.ci/dependencies build fuzz
	$(CMAKE) -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINDLE_SANITIZE=ON -DQUINDLE_FUZZ=ON -DQUINDLE_BUILD_TESTS=OFF -DQUINDLE_BUILD_BENCH=OFF
	$(CMAKE) --build build-fuzz -j $(JOBS) --target fuzz_targets
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# Static analysis of src/: cppcheck, then clang-tidy with the checks of
# .clang-tidy (on a compilation database in build-tidy/).
lint:
	cppcheck --enable=warning,performance,portability --std=c++20 --inline-suppr --error-exitcode=1 -q -I src src tools
	$(CMAKE) -S . -B build-tidy -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DQUINDLE_BUILD_TESTS=OFF -DQUINDLE_BUILD_BENCH=OFF
	run-clang-tidy -quiet -p build-tidy -j $(JOBS) '$(CURDIR)/src/'

# The engine and its tools into PREFIX/bin, the manual page quindle(6) into
# PREFIX/share/man/man6; DESTDIR, when given, is put before PREFIX (staged
# installs and packaging).
install: build
	DESTDIR="$(DESTDIR)" $(CMAKE) --install build --prefix "$(PREFIX)"

clean:
	rm -rf build build-sanitize build-invariants build-native build-fuzz build-tidy
