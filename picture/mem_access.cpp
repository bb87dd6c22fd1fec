// SPDX-License-Identifier: BSD-2-Clause
#include "picture/mem_access.h"

#include <cassert>

CZrMemAccess::CZrMemAccess(const uint8_t* data_, uint32_t length_)
    : data(data_), length(length_), position(0) {}

CZrMemAccess::~CZrMemAccess() {
    data = nullptr;
    length = 0;
    position = 0;
}

int32_t CZrMemAccess::ReadByteBits(uint8_t count, uint8_t* out) {
    *out = 255;
    if (count > 8 || !data) return 0;
    if (position + count > EndBits()) return 0;
    if (count == 0) {
        // Nothing to read: the position may stand at the very end.
        *out = 0;
        return 1;
    }
    const int64_t i = position >> 3;
    assert(i < int64_t(length));  // at least one bit left, checked above
    const int s = static_cast<int>(position & 7);
    uint32_t window = uint32_t(data[i]) << 8;
    if (i + 1 < int64_t(length)) window |= data[i + 1];
    const uint32_t shifted = (window << s) & 0xFFFF;
    *out = static_cast<uint8_t>(shifted >> (16 - count));
    SkipBits(count);
    return 1;
}

int32_t CZrMemAccess::GetBits(uint8_t count, int32_t consume) {
    if (!data) return -1;
    // Counts above 32 are not part of the interface; refusing them keeps the
    // shifts below defined.
    if (count > 32) return -1;
    if (position + count > EndBits()) return -1;
    const int w = count / 8;
    const int r = count % 8;
    uint8_t bits = 0;
    uint32_t result = 0;
    if (w == 0) {
        ReadByteBits(static_cast<uint8_t>(r), &bits);
        result = bits;
    } else {
        for (int k = 0; k < w; ++k) {
            ReadByteBits(8, &bits);
            result += uint32_t(bits) << (8 * (w - 1 - k));
        }
        ReadByteBits(static_cast<uint8_t>(r), &bits);
        result = (r == 0 ? result : (result << r)) + bits;
    }
    if (!consume) SkipBits(-int32_t(count));
    return static_cast<int32_t>(result);
}

int32_t CZrMemAccess::SkipBits(int32_t delta) {
    const int64_t next = position + int64_t(delta);
    if (next < 0) return 0;
    if ((next >> 3) > int64_t(length)) return 0;
    position = next;
    return 1;
}

void CZrMemAccess::NextStartCode() {
    while (position & 7) {
        if (!data || position + 1 > EndBits()) return;
        uint8_t bit;
        ReadByteBits(1, &bit);
    }
    for (;;) {
        if (GetBits(24, 0) == 1) return;
        if (!data || position + 32 > EndBits()) return;
        position += 8;
    }
}
