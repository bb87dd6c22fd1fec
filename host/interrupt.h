// SIGINT and SIGTERM as a request to stop: the handler only records the
// signal; the decoding loop asks between pictures and ends at a frame
// boundary, closing its outputs whole.
#ifndef ZRDEC_INTERRUPT_H
#define ZRDEC_INTERRUPT_H

namespace zrdec {

// Installs the handler for SIGINT and SIGTERM. A second signal of the same
// kind ends the process at once (the handler is reset after the first).
void CatchInterrupts();

// The signal received since CatchInterrupts, or 0.
int InterruptSignal();

// The exit status after an interrupted run.
constexpr int kInterruptedStatus = 130;

}  // namespace zrdec

#endif  // ZRDEC_INTERRUPT_H
