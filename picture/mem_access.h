// SPDX-License-Identifier: BSD-2-Clause
// CZrMemAccess: a bounded bit reader, most significant bit first, over a
// block of memory owned by someone else. Serves the picture-level headers.
#ifndef ZR_PICTURE_MEM_ACCESS_H
#define ZR_PICTURE_MEM_ACCESS_H

#include <stdint.h>

class CZrMemAccess {
public:
    CZrMemAccess(const uint8_t* data, uint32_t length);
    virtual ~CZrMemAccess();

    // count 0..32 bits, right-aligned; consume 0 peeks. -1 when the bits pass
    // the end of the data (the position is then unchanged).
    int32_t GetBits(uint8_t count, int32_t consume);
    // Moves the position by delta bits; 0 when refused (before the start, or
    // beyond the byte after the end).
    int32_t SkipBits(int32_t delta);
    // Aligns to a byte, then advances to the next 00 00 01 prefix or as far as
    // the data allows.
    void NextStartCode();

    int64_t Position() const { return position; }

private:
    // count 0..8 bits into *out, right-aligned; 1 on success. On failure *out
    // is 255 and the position is unchanged.
    int32_t ReadByteBits(uint8_t count, uint8_t* out);
    // 8 * length; computed in 64 bits so that no length wraps it.
    int64_t EndBits() const { return int64_t(length) * 8; }

    const uint8_t* data;
    uint32_t length;
    int64_t position;
};

#endif  // ZR_PICTURE_MEM_ACCESS_H
