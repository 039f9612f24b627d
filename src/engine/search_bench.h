// The search bench: a fixed list of positions searched to fixed depths, each
// from a fresh "ucinewgame" state with the default options, "Hash" 16 and the
// book off. Its node count fingerprints the search. "quindle bench [DEPTH]"
// runs it in both search styles, the quindle-bench tool in one.
#pragma once

#include <string>
#include <vector>

// Reads a bench depth (a whole number from 1 to 63); false for anything else.
bool bench_parse_depth(const char* text, int& depth);

// Runs the bench in this process: starts the engine, searches every position
// (at forced_depth when above 0, else at its own depth) and writes to
// standard output one line per position, then "Nodes searched: N" and
// "Nodes/second: N". The engine's own lines go there too when verbose, else
// nowhere; standard input is not read. Each "Name=Value" of
// options is set after "Hash" and "OwnBook", before the set-up (for measuring
// other settings; the fingerprint is the defaults' figure), and the report
// then begins with a line naming them and one naming the network in use.
// Gives the exit status: 0, 1 when the output cannot be set up, or 2 for an
// option setting without "=" or with an unknown name.
int bench_run(int forced_depth, bool verbose, const std::vector<std::string>& options = {});

// "quindle bench [DEPTH]": the bench as bench_run gives it without options,
// once with "Search Style" Classic and once with Modern, each run headed by
// "Search style NAME"; then a line per style, "NAME: N nodes, T ms", and the
// closing lines ("Nodes searched: N", "Nodes/second: N") of the two runs
// together, so that a testing framework's bench check covers both styles.
// Gives the exit status: 0, or 1 when the output cannot be set up.
int bench_run_styles(int forced_depth);
