#!/bin/sh
# The build of a testing framework's worker, done as OpenBench's worker does
# it: in a copy of the source tree whose files have all lost their execute
# bits (an unpacked archive), "make -j EXE=NAME CXX=..." must put the engine
# at ./NAME and nothing else: no package check, no CMake, no tests. Twice:
#   1. CMake hidden from the PATH, tablebase library present: the tables load;
#   2. the compiler named by CC= (gcc), the tablebase header hidden behind an
#      include directory whose tbprobe.h does not compile: the engine is built
#      without tables, still announces SyzygyPath and says it is ignored.
# Each engine's bench must give the nodes of the CMake build's engine. Then
# the tuning build (TUNE=yes) of the first tree: it announces the tunables,
# and quindle-spsa reads from them what "quindle spsa" prints.
#
#   sh worker_build.sh SOURCE_DIR REFERENCE_ENGINE CXX_COMPILER SYZYGY_DIR SPSA_TOOL
set -eu
source_dir=$1 reference=$2 compiler=$3 tables=$4 spsa_tool=$5

work=$(mktemp -d "${TMPDIR:-/tmp}/quindle-worker-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The tree as an unpacked archive: the sources without build directories or
# the repository, every file without execute bits.
unpack() {
  mkdir "$1"
  (cd "$source_dir" && tar --exclude='./build*' --exclude=./.git -cf - .) | tar -xf - -C "$1"
  find "$1" -type f -exec chmod a-x {} +
  if [ -n "$(find "$1" -type f -perm /111)" ]; then fail "$1: files with execute bits left"; fi
}

# The nodes of a bench, as its "Nodes searched: N" line gives them.
bench_nodes() { "$1" bench | sed -n 's/^Nodes searched: \([0-9]*\)$/\1/p'; }
reference_nodes=$(bench_nodes "$reference")
[ -n "$reference_nodes" ] || fail "the reference engine gives no bench"

# Times a build: make's exit status, log in $1.log, seconds in $1.seconds.
timed_make() {
  name=$1; shift
  start=$(date +%s.%N)
  status=0
  "$@" > "$work/$name.log" 2>&1 || status=$?
  end=$(date +%s.%N)
  echo "$start $end" | awk '{ printf "%.1f\n", $2 - $1 }' > "$work/$name.seconds"
  return $status
}

check_engine() {
  tree=$1 exe=$2
  [ -x "$tree/$exe" ] || { fail "$exe: no engine at ./$exe"; return; }
  [ ! -e "$tree/build" ] || fail "$exe: the build made build/ (a CMake build)"
  nodes=$(bench_nodes "$tree/$exe")
  [ "$nodes" = "$reference_nodes" ] || fail "$exe: bench $nodes nodes, the CMake build's engine $reference_nodes"
  printf 'uci\nquit\n' | "$tree/$exe" | grep -q '^option name SyzygyPath type string' || fail "$exe: SyzygyPath not announced"
}

# 1. No CMake on the PATH: a directory of links to every program of the
# PATH but cmake and its companions.
no_cmake="$work/no-cmake-bin"
mkdir "$no_cmake"
old_ifs=$IFS
IFS=:
for dir in $PATH; do
  for program in "$dir"/*; do
    name=${program##*/}
    case $name in cmake | ctest | cpack | ccmake) continue ;; esac
    if [ -f "$program" ] && [ -x "$program" ] && [ ! -e "$no_cmake/$name" ]; then ln -s "$program" "$no_cmake/$name"; fi
  done
done
IFS=$old_ifs
if PATH=$no_cmake command -v cmake > /dev/null 2>&1; then fail "cmake still on the PATH"; fi

unpack "$work/with-tables"
exe=Quindle-0123ABCD
if (cd "$work/with-tables" && PATH=$no_cmake timed_make build1 make -j "EXE=$exe" "CXX=$compiler"); then
  check_engine "$work/with-tables" "$exe"
  grep -q 'tablebases: yes' "$work/build1.log" || fail "$exe: the tablebase library was not used"
  printf 'setoption name SyzygyPath value %s\nquit\n' "$tables" | "$work/with-tables/$exe" |
    grep -q '^info string Syzygy tables: [3-7] men' || fail "$exe: the tables do not load"
else
  fail "make -j EXE=$exe CXX=$compiler without cmake:"; cat "$work/build1.log"
fi
echo "worker build without cmake (make -j EXE=$exe CXX=$compiler): $(cat "$work/build1.seconds") s"

# 2. CC= and no tablebase library: its header does not compile.
mkdir "$work/hidden"
echo '#error the tablebase library is hidden' > "$work/hidden/tbprobe.h"
unpack "$work/without-tables"
exe=Quindle-4567CDEF
# The C compiler beside the C++ one (g++-12 -> gcc-12, clang++ -> clang),
# through links such as /usr/bin/c++.
real_compiler=$(readlink -f "$compiler")
case ${real_compiler##*/} in
  *g++*) c_compiler=$(dirname "$real_compiler")/$(echo "${real_compiler##*/}" | sed 's/g++/gcc/') ;;
  *clang++*) c_compiler=$(dirname "$real_compiler")/$(echo "${real_compiler##*/}" | sed 's/clang++/clang/') ;;
  *) c_compiler= ;;
esac
if [ -n "$c_compiler" ] && [ -x "$c_compiler" ]; then compiler_word="CC=$c_compiler"; else compiler_word="CXX=$compiler"; fi
if (cd "$work/without-tables" && timed_make build2 make -j "EXE=$exe" "$compiler_word" "CXXFLAGS=-I$work/hidden"); then
  check_engine "$work/without-tables" "$exe"
  grep -q 'tablebases: no (the probing library is missing)' "$work/build2.log" || fail "$exe: the build does not say the tables are left out"
  printf 'setoption name SyzygyPath value %s\nquit\n' "$tables" | "$work/without-tables/$exe" |
    grep -q '^info string this build has no tablebase support' || fail "$exe: SyzygyPath is not said to be ignored"
else
  fail "make -j EXE=$exe $compiler_word with the library hidden:"; cat "$work/build2.log"
fi
echo "worker build without the tablebase library (make -j EXE=$exe $compiler_word): $(cat "$work/build2.seconds") s"

# 3. The tuning build, as a tuning branch makes the worker build it.
exe=Quindle-89ABCDEF
if (cd "$work/with-tables" && timed_make build3 make -j "EXE=$exe" "CXX=$compiler" TUNE=yes); then
  check_engine "$work/with-tables" "$exe"
  grep -q 'tuning build' "$work/build3.log" || fail "$exe: the build does not say it is the tuning build"
  "$work/with-tables/$exe" spsa > "$work/table.txt" 2> "$work/table.err" || fail "$exe spsa failed"
  [ -s "$work/table.txt" ] && [ ! -s "$work/table.err" ] || fail "$exe spsa: no lines, or the note of an ordinary build"
  "$spsa_tool" --engine "$work/with-tables/$exe" > "$work/announced.txt" || fail "quindle-spsa on $exe failed"
  cmp -s "$work/table.txt" "$work/announced.txt" || fail "quindle-spsa on $exe differs from $exe spsa"
else
  fail "make -j EXE=$exe CXX=$compiler TUNE=yes:"; cat "$work/build3.log"
fi
echo "worker's tuning build (make -j EXE=$exe CXX=$compiler TUNE=yes): $(cat "$work/build3.seconds") s"

[ "$failures" -eq 0 ] || exit 1
echo "the worker's builds give the CMake build's bench, $reference_nodes nodes"
