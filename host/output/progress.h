// SPDX-License-Identifier: BSD-2-Clause
// What zrdec tells on standard error while and after it decodes: a progress
// line on a terminal and a summary at the end.
#ifndef ZRDEC_PROGRESS_H
#define ZRDEC_PROGRESS_H

#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <string>

#include "host/decode/decode_loop.h"

namespace zrdec {

// Worker threads the module decodes slices with. The module does not report
// it; this is its rule (zr::WorkerPoolSize) applied to the processors this
// process may run on.
int ModuleWorkerCount();

// "frames 120   48% of 12.3 MB  310 fps"; `done` and `total` in bytes of
// the input read; with `total` unknown (0, a pipe) "frames 120  5.1 MB read
// 310 fps".
std::string ProgressText(uint64_t frames, uint64_t done, uint64_t total, double seconds);

// "120 frames written of 120 frames decoded (I 10, P 30, B 80 pictures), 0 field
// pictures, 1 sequence header, 0.39 s, 310 fps, 4 workers"; B frames left out
// are counted in the parenthesis ("...B 82 pictures; 2 B frames skipped"),
// bytes of damaged units skipped after the sequence headers
// ("..., 1 sequence header, 5120 damaged bytes skipped, 0.39 s ..."), and
// `damage`, when not empty, ends it after a semicolon ("...4 workers; 12
// pictures damaged, concealed").
std::string SummaryText(const PictureCounts& counts, uint64_t written, uint64_t skipped_bytes,
                        double seconds, int workers, const std::string& damage = "");

// The warning for B frames left out for want of their forward reference,
// naming the file; empty when there were none.
std::string SkippedText(const std::string& name, const PictureCounts& counts);

// Rewrites one line on a terminal at most a few times a second.
class ProgressLine {
public:
    ProgressLine(FILE* to, bool enabled);
    void Update(uint64_t frames, uint64_t done, uint64_t total);
    // Clears the line (before a message or the summary).
    void Clear();
    double Seconds() const;

private:
    FILE* to_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace zrdec

#endif  // ZRDEC_PROGRESS_H
