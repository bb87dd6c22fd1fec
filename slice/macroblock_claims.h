// SPDX-License-Identifier: BSD-2-Clause
// MacroblockClaims: which slice writes each macroblock of a picture.
//
// Each macroblock of a picture ends up with what the earliest slice in
// stream order that reaches it wrote, whatever the timing of the workers: a
// worker claims a macroblock before it writes it. A slice that meets a
// macroblock claimed by an earlier slice (damaged or repeated slices) leaves
// it alone and goes on; one that meets a later slice's macroblock takes it
// over, after that slice's write of it ends, so that no two workers write one
// macroblock at once. A claim holds the picture serial (high half), the
// slice ordinal and a writing bit.
//
// The picture level owns the table and starts each picture's claims before
// its slices are handed out; each slice decoder holds a pointer to it.
#ifndef ZR_SLICE_MACROBLOCK_CLAIMS_H
#define ZR_SLICE_MACROBLOCK_CLAIMS_H

#include <stdint.h>

#include <atomic>
#include <cassert>

#include "platform/zr_platform.h"

class MacroblockClaims {
public:
    MacroblockClaims() = default;
    ~MacroblockClaims() { Release(); }
    MacroblockClaims(const MacroblockClaims&) = delete;
    MacroblockClaims& operator=(const MacroblockClaims&) = delete;

    // Starts the claims of a picture of `positions` macroblocks; false when
    // the table cannot be allocated.
    bool BeginPicture(uint32_t positions);
    void Release();

    // True when the slice of this ordinal is to write the macroblock; it
    // must then call EndWrite when done.
    bool Claim(uint32_t index, uint32_t ordinal) const {
        if (!claims_) return true;  // decoding outside a picture's dispatch
        if (index >= count_) return false;
        std::atomic<uint64_t>& claim = claims_[index];
        const uint64_t mine = ClaimValue(ordinal) | 1;
        uint64_t seen = claim.load(std::memory_order_acquire);
        for (;;) {
            if (seen >> 32 == picture_serial_) {
                if (uint32_t(seen) >> 1 <= ordinal) return false;
                if (seen & 1) {  // a later slice is writing it: its write is short
                    zr::YieldProcessor();
                    seen = claim.load(std::memory_order_acquire);
                    continue;
                }
            }
            if (claim.compare_exchange_weak(seen, mine, std::memory_order_acquire,
                                            std::memory_order_acquire))
                return true;
        }
    }
    void EndWrite(uint32_t index, uint32_t ordinal) const {
        if (claims_ && index < count_) {
            // Only the writer clears its writing bit; every other slice waits
            // for it or leaves the macroblock alone.
            assert(claims_[index].load(std::memory_order_relaxed) == (ClaimValue(ordinal) | 1));
            claims_[index].store(ClaimValue(ordinal), std::memory_order_release);
        }
    }

private:
    uint64_t ClaimValue(uint32_t ordinal) const {
        return uint64_t{picture_serial_} << 32 | uint64_t{ordinal & 0x7FFFFFFFu} << 1;
    }

    // Per macroblock, the claim of the picture that last claimed it.
    std::atomic<uint64_t>* claims_ = nullptr;
    uint32_t count_ = 0;
    uint32_t picture_serial_ = 0;
};

#endif  // ZR_SLICE_MACROBLOCK_CLAIMS_H
