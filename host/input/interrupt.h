// SPDX-License-Identifier: BSD-2-Clause
// SIGINT and SIGTERM as a request to stop: the handler only records the
// signal; the decoding loop asks between pictures and ends at a frame
// boundary, closing its outputs whole.
#ifndef ZRDEC_INTERRUPT_H
#define ZRDEC_INTERRUPT_H

namespace zrdec {

// Installs the handler for SIGINT and SIGTERM. A second signal of either
// kind ends the process at once (both handlers are reset at the first).
// The reader asks too, while it scans for a start code or waits for a pipe's
// data, so that a long stretch without start codes or a silent pipe does not
// hold the request back.
void CatchInterrupts();

// The signal received since CatchInterrupts, or 0.
int InterruptSignal();

// The exit status after an interrupted run.
constexpr int kInterruptedStatus = 130;

}  // namespace zrdec

#endif  // ZRDEC_INTERRUPT_H
