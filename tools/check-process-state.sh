#!/bin/sh
# The rule of the source tree on mutable state: no variable that can change
# lives at namespace scope (or as a static in a function) in src/ outside an
# Engine, unless the comment just above it begins "// process-wide:" and says
# why. Prints each unmarked definition and fails when there is one.
# Usage: tools/check-process-state.sh [REPOSITORY]   (default: the current folder)
cd "${1:-.}" || exit 2
found=$(find src -name '*.cpp' -o -name '*.h' | sort | xargs awk '
  FNR == 1 { marked = 0 }
  { line = $0
    def = line ~ /^(static |extern |inline )*[A-Za-z_][A-Za-z0-9_:<>, *]*[ *&][a-z_][a-z0-9_]*(\[[^]]*\])* *(=[^=].*|\{.*\})?;/ &&
          line !~ /^(return|using|typedef|namespace|struct|class|enum|template|friend)[ ;]/ && line !~ /\(/
    loc = line ~ /^[ \t]+static [A-Za-z_]/ && line !~ /\(/
    hook = line ~ /^(static |extern )*[A-Za-z_][A-Za-z0-9_:<>, ]* *\(\*[a-z_][a-z0-9_]*\)\(.*\) *(= *[^;]*)?;/
    if ((def || loc || hook) && line !~ /(^|[^A-Za-z_])(const|constexpr|constinit)[ &*]/ && !marked && line !~ /process-wide:/)
      print FILENAME ":" FNR ": " line
    if (line ~ /^[ \t]*\/\//) { if (line ~ /\/\/ process-wide:/) marked = 1 } else marked = 0 }')
if [ -n "$found" ]; then
  echo "mutable state outside an Engine without a \"// process-wide:\" reason:"
  echo "$found"
  exit 1
fi
echo "no unmarked mutable state in src/"
