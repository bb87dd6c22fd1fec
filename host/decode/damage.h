// SPDX-License-Identifier: BSD-2-Clause
// The damage zrdec sees while it decodes, counted for the summary: pictures
// found damaged before decoding (slices missing rows or with headers that
// cannot be right, a reference missing), headers skipped, bytes passed over
// to find the stream again, container packets flagged corrupt or lost. The
// first damage is told at once, through a callback that can stop decoding
// (--strict).
#ifndef ZRDEC_DAMAGE_H
#define ZRDEC_DAMAGE_H

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>

#include "host/status.h"

namespace zrdec {

struct DamageCounts {
    uint64_t pictures = 0;            // pictures found damaged (each once)
    uint64_t missing_rows = 0;        // ... whose slices miss macroblock rows
    uint64_t bad_slices = 0;          // slices whose header cannot be right
    uint64_t missing_references = 0;  // P pictures without their forward reference
    uint64_t skipped_headers = 0;     // headers skipped with what follows them
    uint64_t skipped_bytes = 0;       // bytes passed over to resynchronise
    uint64_t corrupt_packets = 0;     // container packets flagged corrupt
    uint64_t lost_packets = 0;        // container packets missing (continuity)
};

// Not thread-safe: called from the thread that decodes.
class DamageReport {
public:
    // Called once, with the first damage at its byte; returns false to
    // stop decoding there.
    using FirstDamage = std::function<bool(const Status& what)>;

    explicit DamageReport(FirstDamage first = nullptr) : first_(std::move(first)) {}

    // What the decode loop finds in a picture; `what` describes it.
    struct PictureDamage {
        int missing_rows = 0;
        int bad_slices = 0;
        bool missing_reference = false;
    };
    void Picture(uint64_t offset, const PictureDamage& damage, const std::string& what);

    // For the input layer. A header that cannot be right, skipped with the
    // unit it starts; `what` says what and where.
    void SkippedHeader(const Status& what);
    // `count` bytes from `offset` passed over to find the next start code
    // (or packet) after damage.
    void SkippedBytes(uint64_t offset, uint64_t count);
    // Container packets the demultiplexer flagged corrupt, or that are
    // missing by the continuity counter; `offset` is in the container file.
    void CorruptPackets(uint64_t offset, uint64_t count);
    void LostPackets(uint64_t offset, uint64_t count);

    // True once the callback asked to stop: the decoding loop ends before
    // the next unit.
    bool stopped() const { return stopped_; }
    bool any() const { return seen_; }
    const DamageCounts& counts() const { return counts_; }

    // For the summary: "12 pictures damaged, concealed; 3 corrupt packets,
    // 4096 bytes skipped"; empty when there was none.
    std::string SummaryText(bool concealed) const;

private:
    void First(const Status& what);

    FirstDamage first_;
    DamageCounts counts_;
    bool seen_ = false;
    bool stopped_ = false;
};

}  // namespace zrdec

#endif  // ZRDEC_DAMAGE_H
