// SPDX-License-Identifier: BSD-2-Clause
// Most-significant-first reading of a bounded byte range, for the host's
// parsers of headers and slice headers: reads past the end give zeros and
// set `overrun`, so a parser reads a whole header and checks once.
#ifndef ZRDEC_HEADER_BITS_H
#define ZRDEC_HEADER_BITS_H

#include <stddef.h>
#include <stdint.h>

namespace zrdec {

class HeaderBits {
public:
    HeaderBits(const uint8_t* p, size_t n) : p_(p), n_(n) {}

    uint32_t Get(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++bit_) {
            const size_t byte = bit_ >> 3;
            if (byte >= n_) {
                overrun = true;
                value <<= 1;
                continue;
            }
            value = (value << 1) | ((p_[byte] >> (7 - (bit_ & 7))) & 1u);
        }
        return value;
    }

    // Bits read so far, past the end included.
    size_t position() const { return bit_; }

    bool overrun = false;

private:
    const uint8_t* p_;
    size_t n_;
    size_t bit_ = 0;
};

}  // namespace zrdec

#endif  // ZRDEC_HEADER_BITS_H
