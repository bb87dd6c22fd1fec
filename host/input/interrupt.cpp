// SPDX-License-Identifier: BSD-2-Clause
#include "host/input/interrupt.h"

#include <signal.h>
#include <string.h>

namespace zrdec {

namespace {

volatile sig_atomic_t received = 0;

constexpr int kCaught[] = {SIGINT, SIGTERM};

void Install(void (*handler)(int)) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Writes under way go on (no EINTR), so a frame being written ends whole.
    action.sa_flags = SA_RESTART;
    for (int signal_number : kCaught)
        sigaction(signal_number, &action, nullptr);
}

// Records the first signal and gives both back their default action, so
// that a second one of either kind ends the process at once (sigaction is
// safe in a handler).
void Record(int signal_number) {
    received = signal_number;
    Install(SIG_DFL);
}

}  // namespace

void CatchInterrupts() { Install(Record); }

int InterruptSignal() { return received; }

}  // namespace zrdec
