// SPDX-License-Identifier: BSD-2-Clause
#include "slice/macroblock_claims.h"

#include <new>

// Back to the state of a new table.
void MacroblockClaims::Release() {
    delete[] claims_;
    claims_ = nullptr;
    count_ = 0;
    picture_serial_ = 0;
}

bool MacroblockClaims::BeginPicture(uint32_t positions) {
    if (positions > count_) {
        Release();
        claims_ = new (std::nothrow) std::atomic<uint64_t>[positions];
        if (!claims_) return false;
        count_ = positions;
        for (uint32_t i = 0; i < positions; ++i) claims_[i].store(0, std::memory_order_relaxed);
        picture_serial_ = 0;
    }
    // A new serial per picture, so nothing needs clearing between pictures;
    // after 2^32 pictures the claims start over.
    if (++picture_serial_ == 0) {
        for (uint32_t i = 0; i < count_; ++i) claims_[i].store(0, std::memory_order_relaxed);
        picture_serial_ = 1;
    }
    return true;
}
