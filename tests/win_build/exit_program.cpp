// SPDX-License-Identifier: BSD-2-Clause
// The Windows build's check of its wine runner (tools/wine-run): prints a
// line (with the CRLF end of a Windows program's text output), then with an
// argument N exits with status N, without one writes through a null pointer
// (an unhandled access violation, which must end the run with a non-zero
// status rather than in a debugger).
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    printf("exit program running\n");
    fflush(stdout);
    if (argc > 1) return atoi(argv[1]);
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
