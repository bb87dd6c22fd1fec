#include "host/interrupt.h"

#include <signal.h>
#include <string.h>

namespace zrdec {

namespace {

volatile sig_atomic_t received = 0;

void Record(int signal_number) { received = signal_number; }

}  // namespace

void CatchInterrupts() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = Record;
    sigemptyset(&action.sa_mask);
    // Writes under way go on (no EINTR), so a frame being written ends whole.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() { return received; }

}  // namespace zrdec
