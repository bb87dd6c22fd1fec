#include <stdio.h>
int main() { fprintf(stderr, "zrdec: not built yet\n"); return 1; }
