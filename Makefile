# Developer commands. Each build type has its own directory under build*/.
#
# "make EXE=NAME" is a testing framework worker's build instead: the engine
# alone into ./NAME with nothing but make and a compiler (tools/openbench/worker.mk).
ifneq ($(strip $(EXE)),)
include tools/openbench/worker.mk
else
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
PREFIX ?= /usr/local

.PHONY: all dependencies build native tune run test test-sanitize test-tsan test-invariants bench match soak sprt base tactics datagen train fuzz lint install clean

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

# A Release engine for tuners in build-tune/: besides the usual options it
# announces Modern's tunables as spin options; "build-tune/quindle spsa"
# prints them as a tuner's input (name, int, value, min, max, step, rate).
tune: dependencies
	$(CMAKE) -S . -B build-tune -DCMAKE_BUILD_TYPE=Release -DQUINDLE_TUNE=ON -DQUINDLE_BUILD_TESTS=OFF -DQUINDLE_BUILD_BENCH=OFF
	$(CMAKE) --build build-tune -j $(JOBS) --target quindle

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

# Under the thread sanitizer: every search test (those with helper threads
# among them), the protocol tests of an engine with several threads (stop,
# ponderhit, isready and quit during a search), and the tools' tests (the
# referee, datagen and tactics runner with their worker threads, and set-ups
# in two threads at once). A report ends the process that made it, and so
# fails its test.
TSAN_OPTIONS_RUN ?= halt_on_error=1 second_deadlock_stack=1
test-tsan: dependencies
	$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINDLE_TSAN=ON -DQUINDLE_BUILD_BENCH=OFF
	$(CMAKE) --build build-tsan -j $(JOBS) --target test_search test_engine test_tools
	TSAN_OPTIONS="$(TSAN_OPTIONS_RUN)" ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L search
	TSAN_OPTIONS="$(TSAN_OPTIONS_RUN)" ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -R 'LiveProtocolTest.*Threads'
	TSAN_OPTIONS="$(TSAN_OPTIONS_RUN)" ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L tools

# The tests with the Board's redundant views checked after every make and unmake.
test-invariants: dependencies
	$(CMAKE) -S . -B build-invariants -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINDLE_CHECK_INVARIANTS=ON -DQUINDLE_BUILD_BENCH=OFF
	$(CMAKE) --build build-invariants -j $(JOBS)
	ctest --test-dir build-invariants --output-on-failure -j $(JOBS)

# Speed, in Release: perft, the evaluation and network benchmarks and the search bench
# (whose total node count is the search's fingerprint).
bench: build
	./build/benchmarks/bench_perft
	./build/benchmarks/bench_evaluate
	./build/benchmarks/bench_nnue
	./build/quindle-bench

# The time-control check as a chess interface runs it: 100 games of the engine
# against itself at 10 s + 0.1 s (about 10 minutes on 5 cores). Log: build/match.log.
match: build
	./build/quindle-referee --engine build/quindle --games 100 --time 10000 --inc 100 --concurrency 5 --seed 1 --log build/match.log

# The usual test of a change: the working tree's engine (engine 1) against
# a base (engine 2) by SPRT over game pairs, openings from the repo's
# 2moves_v1.epd, Hash 16 and no book for both. The base is BASE when given
# (any engine path), else BASE_REF (default main) built in build-base/.
# OPTIONS1/OPTIONS2 add referee arguments, e.g. OPTIONS1='--option1 "Search
# Style=Modern"' with BASE=build/quindle tests an option against the default
# in one build. Screen at the default 5 s + 0.05 s, confirm with
# SPRT_TIME=10000 SPRT_INC=100. Log: build/sprt.log.
BASE ?=
BASE_REF ?= main
ELO0 ?= 0
ELO1 ?= 5
ALPHA ?= 0.05
BETA ?= 0.05
SPRT_TIME ?= 5000
SPRT_INC ?= 50
SPRT_GAMES ?= 20000
SPRT_CONCURRENCY ?= 3
SPRT_SEED ?= 1
OPTIONS1 ?=
OPTIONS2 ?=
sprt: build $(if $(BASE),,base)
	./build/quindle-referee --engine1 build/quindle --engine2 $(or $(BASE),build-base/build/quindle) \
	  --sprt --elo0 $(ELO0) --elo1 $(ELO1) --alpha $(ALPHA) --beta $(BETA) --games $(SPRT_GAMES) \
	  --time $(SPRT_TIME) --inc $(SPRT_INC) --concurrency $(SPRT_CONCURRENCY) --seed $(SPRT_SEED) \
	  --setoption Hash=16 --setoption OwnBook=false $(OPTIONS1) $(OPTIONS2) --log build/sprt.log

# BASE_REF's engine in build-base/, rebuilt from scratch whenever the
# commit it names changes (its sources are exported with git archive).
base: dependencies
	@ref=$$(git rev-parse --verify '$(BASE_REF)^{commit}') || exit 1; \
	if [ "$$(cat build-base/ref 2>/dev/null)" != "$$ref" ] || [ ! -x build-base/build/quindle ]; then \
	  rm -rf build-base && mkdir -p build-base/src && \
	  git archive "$$ref" | tar -x -C build-base/src && \
	  $(CMAKE) -S build-base/src -B build-base/build -DCMAKE_BUILD_TYPE=Release -DQUINDLE_BUILD_TESTS=OFF -DQUINDLE_BUILD_BENCH=OFF && \
	  $(CMAKE) --build build-base/build -j $(JOBS) --target quindle && \
	  echo "$$ref" > build-base/ref; \
	fi
	@echo "base: $(BASE_REF) = $$(cat build-base/ref), build-base/build/quindle"

# The tactical suite tools/data/tactics/silent-but-deadly.epd at TACTICS_MS
# per position for TACTICS_ENGINE (default the Release engine, no book);
# TACTICS_OPTIONS adds arguments, e.g. '--setoption "Search Style=Modern"'.
TACTICS_MS ?= 500
TACTICS_ENGINE ?= build/quindle
TACTICS_OPTIONS ?= --setoption OwnBook=false
TACTICS_CONCURRENCY ?= 1
tactics: build
	./build/quindle-tactics --engine $(TACTICS_ENGINE) --movetime $(TACTICS_MS) --concurrency $(TACTICS_CONCURRENCY) $(TACTICS_OPTIONS)

# Training data for the evaluation network: Modern self-play games of the
# Release engine, DATAGEN_NODES a move, DATAGEN_CONCURRENCY engines at a time,
# until DATAGEN_OUTPUT holds DATAGEN_POSITIONS positions. Stop it at any time
# (Ctrl-C): running it again appends to the file. DATAGEN_OPTIONS adds
# arguments, e.g. '--random-plies 6' or '--setoption Hash=16'.
DATAGEN_OUTPUT ?= build/data/selfplay.bin
DATAGEN_POSITIONS ?= 1000000
DATAGEN_NODES ?= 2500
DATAGEN_CONCURRENCY ?= 3
DATAGEN_SEED ?= 1
DATAGEN_OPTIONS ?=
datagen: build
	@mkdir -p $(dir $(DATAGEN_OUTPUT))
	./build/quindle-datagen --output $(DATAGEN_OUTPUT) --positions $(DATAGEN_POSITIONS) --nodes $(DATAGEN_NODES) \
	  --concurrency $(DATAGEN_CONCURRENCY) --seed $(DATAGEN_SEED) $(DATAGEN_OPTIONS)

# Trains the network on TRAIN_DATA (default the datagen file; several files
# allowed) with Debian's python3-torch on the CPU, TRAIN_THREADS threads, and
# writes the quantised network to TRAIN_OUTPUT after every epoch.
# TRAIN_OPTIONS adds arguments, e.g. '--lr 0.002 --max-positions 5000000'.
PYTHON ?= /usr/bin/python3
TRAIN_DATA ?= $(DATAGEN_OUTPUT)
TRAIN_OUTPUT ?= build/quindle.nnue
TRAIN_EPOCHS ?= 10
TRAIN_LAMBDA ?= 0.75
TRAIN_THREADS ?= 2
TRAIN_OPTIONS ?=
train:
	@.ci/dependencies train
	$(PYTHON) tools/train/train.py train --data $(TRAIN_DATA) --output $(TRAIN_OUTPUT) --epochs $(TRAIN_EPOCHS) \
	  --lambda $(TRAIN_LAMBDA) --threads $(TRAIN_THREADS) $(TRAIN_OPTIONS)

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
	rm -rf build build-sanitize build-tsan build-invariants build-native build-tune build-fuzz build-tidy build-base build-worker

endif
