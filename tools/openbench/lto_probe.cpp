// Compiled and linked by tools/openbench/worker.mk to learn whether the
// compiler can link with link-time optimisation; never run.
int main() { return 0; }
