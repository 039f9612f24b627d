// Compiled and linked by tools/openbench/worker.mk to learn whether the
// tablebase probing library (header tbprobe.h, library libfathom) is there;
// never run.
#include <tbprobe.h>

int main() { return tb_init("") ? 0 : 1; }
