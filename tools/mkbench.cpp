// Benchmark corpus generator (being written).
#include <cstdio>
int main() { fprintf(stderr, "mkbench: not ready\n"); return 2; }
