# The build of a testing framework's worker: "make EXE=NAME [CXX=...|CC=...]"
# compiles the engine alone into ./NAME, as OpenBench's worker runs it in an
# unpacked source archive. The Makefile includes this file whenever EXE is
# given. It needs GNU make and a C++20 compiler and nothing else: no CMake
# (the sources are compiled directly, so the build is the same whether CMake
# is there or not), no scripts (an archive's files may have lost their
# execute bits), no package installation, no tests and no benchmarks.
#
#   EXE=NAME        the engine's file (required)
#   CXX=g++         the C++ compiler; or CC=gcc / CC=clang, turned into the
#                   matching C++ driver (g++, clang++)
#   EVALFILE=PATH   the network to build in (default src/eval/networks/default.nnue)
#   TABLEBASES=auto with the tablebase probing library when its header and
#                   library can be compiled and linked, else without (the
#                   engine then says so when "SyzygyPath" is set); yes
#                   requires it, no leaves it out
#   TUNE=yes        the tuning build (QUINDLE_TUNE): it also announces the
#                   search's tunables as spin options, for SPSA runs; a
#                   tuning branch sets the default below to yes, since the
#                   worker passes no such variable
#   CXXFLAGS, LDFLAGS  added after the build's own flags
#
# The flags are those of the CMake Release build: -O3, link-time
# optimisation when the compiler can link with it, no -march (the network
# code picks AVX2 at run time), so the engine searches as fast and the bench
# gives the same nodes. Objects go to build-worker/COMPILER/.

# The compiler: CXX, or the C++ driver of CC (gcc -> g++, clang -> clang++),
# a command-line setting before one from the environment.
worker_cxx_of_cc = $(if $(findstring clang,$(CC)),$(subst clang,clang++,$(CC)),$(if $(findstring gcc,$(CC)),$(subst gcc,g++,$(CC)),g++))
ifeq ($(origin CXX),command line)
  WORKER_CXX := $(CXX)
else ifeq ($(origin CC),command line)
  WORKER_CXX := $(worker_cxx_of_cc)
else ifneq ($(origin CXX),default)
  WORKER_CXX := $(CXX)
else ifneq ($(origin CC),default)
  WORKER_CXX := $(worker_cxx_of_cc)
else
  WORKER_CXX := g++
endif

TABLEBASES ?= auto
EVALFILE ?=
TUNE ?= no

WORKER_DIR := build-worker/$(notdir $(firstword $(WORKER_CXX)))$(if $(filter yes,$(TUNE)),-tune)
WORKER_FLAGS := -std=c++20 -O3 -DNDEBUG -Wall -Wextra -pthread -Isrc $(if $(filter yes,$(TUNE)),-DQUINDLE_TUNE=1)

# GCC's -flto=auto runs the link-time jobs in parallel; clang takes -flto.
# Either is used only when a tiny program links with it.
WORKER_IS_CLANG := $(shell $(WORKER_CXX) --version 2>/dev/null | grep -qi clang && echo yes)
WORKER_LTO_WANTED := $(if $(WORKER_IS_CLANG),-flto,-flto=auto)
WORKER_LTO := $(shell $(WORKER_CXX) -std=c++20 $(WORKER_LTO_WANTED) tools/openbench/lto_probe.cpp -o /dev/null >/dev/null 2>&1 && echo $(WORKER_LTO_WANTED))

ifeq ($(TABLEBASES),no)
  WORKER_FATHOM :=
else
  WORKER_FATHOM := $(shell $(WORKER_CXX) -std=c++20 $(CXXFLAGS) tools/openbench/fathom_probe.cpp -o /dev/null $(LDFLAGS) -lfathom >/dev/null 2>&1 && echo yes)
  ifeq ($(TABLEBASES)$(WORKER_FATHOM),yes)
    $(error TABLEBASES=yes, but the tablebase probing library (tbprobe.h, libfathom) cannot be compiled and linked)
  endif
endif

WORKER_NETWORK := $(or $(EVALFILE),$(wildcard src/eval/networks/default.nnue))
ifneq ($(EVALFILE),)
  ifeq ($(wildcard $(EVALFILE)),)
    $(error EVALFILE=$(EVALFILE): no such file)
  endif
endif

# The network's object is rebuilt when another file is named: the name is
# kept in a stamp file, rewritten only when it changes.
WORKER_NETWORK_STAMP := $(WORKER_DIR)/network-file
WORKER_NETWORK_NAME := $(if $(WORKER_NETWORK),$(abspath $(WORKER_NETWORK)),none)
$(shell mkdir -p $(WORKER_DIR) && { [ "$$(cat $(WORKER_NETWORK_STAMP) 2>/dev/null)" = "$(WORKER_NETWORK_NAME)" ] || \
  echo "$(WORKER_NETWORK_NAME)" > $(WORKER_NETWORK_STAMP); })

WORKER_TABLEBASE_SOURCE := src/search/$(if $(WORKER_FATHOM),tablebase.cpp,tablebase_none.cpp)
WORKER_SOURCES := $(filter-out src/search/tablebase.cpp src/search/tablebase_none.cpp,$(wildcard src/*/*.cpp)) \
                  $(WORKER_TABLEBASE_SOURCE)
WORKER_OBJECTS := $(patsubst %.cpp,$(WORKER_DIR)/%.o,$(WORKER_SOURCES)) $(WORKER_DIR)/builtin_network.o

$(info Building $(EXE) with $(WORKER_CXX)$(if $(WORKER_LTO), and link-time optimisation); \
tablebases: $(if $(WORKER_FATHOM),yes,no (the probing library is $(if $(filter no,$(TABLEBASES)),left out,missing))); \
network: $(or $(WORKER_NETWORK),none)$(if $(filter yes,$(TUNE)),; tuning build))

.DEFAULT_GOAL := $(EXE)

$(EXE): $(WORKER_OBJECTS)
	$(WORKER_CXX) $(WORKER_FLAGS) $(WORKER_LTO) $(CXXFLAGS) $(WORKER_OBJECTS) -o $@ $(LDFLAGS) $(if $(WORKER_FATHOM),-lfathom)

$(WORKER_DIR)/%.o: %.cpp
	@mkdir -p $(dir $@)
	$(WORKER_CXX) $(WORKER_FLAGS) $(WORKER_LTO) $(CXXFLAGS) -MMD -MP -c $< -o $@

# The network's bytes come in through the assembler's .incbin, which link-time
# optimisation would not see; rebuilt when the network file or its name changes.
$(WORKER_DIR)/builtin_network.o: tools/openbench/builtin_network.cpp $(WORKER_NETWORK) $(WORKER_NETWORK_STAMP)
	@mkdir -p $(dir $@)
	$(WORKER_CXX) $(WORKER_FLAGS) $(CXXFLAGS) -fno-lto \
	  $(if $(WORKER_NETWORK),-DQUINDLE_NETWORK_FILE='"$(abspath $(WORKER_NETWORK))"') -c $< -o $@

-include $(WORKER_OBJECTS:.o=.d)
