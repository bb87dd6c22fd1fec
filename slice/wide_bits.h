// SPDX-License-Identifier: BSD-2-Clause
// WideBitsT: the slice window held in locals, for the macroblock and block
// layers.
#ifndef ZR_SLICE_WIDE_BITS_H
#define ZR_SLICE_WIDE_BITS_H

#include <stdint.h>
#include <string.h>

#include "slice/slice_decoder.h"

#if defined(__GNUC__)
#define ZR_WIDE_INLINE inline __attribute__((always_inline))
#define ZR_WIDE_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define ZR_WIDE_INLINE inline
#define ZR_WIDE_LIKELY(x) (x)
#endif

// The slice window as a bit position from the slice start and the 64 bits
// read at that position, so that it stays in registers and every reload is
// an add and one big-endian load, with no branch per byte. While eight bytes
// remain from the position's byte to data_end the load is one unaligned
// read; nearer the end the bytes are taken one at a time and zeros stand in
// for those at or beyond data_end, so no read reaches it. After every reload
// at least 57 bits are valid.
//
// The slice decoder's own window (its members) and a position convert both
// ways: WindowPosition gives the position of the members' window, and
// StoreWindow sets the members to exactly the state their per-byte rule
// gives at a position: the bytes loaded are those that leave 25 to 32 bits
// valid, those beyond the data counted in bytes_past_end.
//
// WideBitsT<false> leaves out the test for the end: only for a stretch of
// decoding known to end at least eight bytes before data_end (a macroblock
// whose blocks cannot reach it, see CodedBlocks).
template <bool kCareful>
class WideBitsT {
public:
    WideBitsT(const CMPEGSliceDec* d, uint64_t position)
        : origin_(d->slice_start),
          avail_(uint64_t(d->data_end - d->slice_start)),
          wide_limit_(int64_t(avail_) - 8),
          pos_(position) {
        Refill();
    }
    WideBitsT(const WideBitsT&) = delete;
    WideBitsT& operator=(const WideBitsT&) = delete;

    // Bits consumed since the slice start.
    ZR_WIDE_INLINE uint64_t Position() const { return pos_; }
    ZR_WIDE_INLINE void Seek(uint64_t position) {
        pos_ = position;
        Refill();
    }
    // Bytes from the position's byte to data_end (negative beyond it).
    ZR_WIDE_INLINE int64_t BytesLeft() const { return int64_t(avail_) - int64_t(pos_ >> 3); }

    // The bits from the position on, the next one on top; at least 57 valid
    // after a reload.
    ZR_WIDE_INLINE uint64_t Cache() const { return cache_; }
    // n from 1 to 32 (at most the valid bits).
    ZR_WIDE_INLINE uint32_t Peek(int n) const { return uint32_t(cache_ >> (64 - n)); }
    // The first n bits for n from 0 to 31 (0 for n = 0).
    ZR_WIDE_INLINE uint32_t PeekUpTo31(int n) const { return uint32_t((cache_ >> 1) >> (63 - n)); }
    // Consumes n bits without reading further (n at most the valid bits).
    ZR_WIDE_INLINE void Skip(int n) {
        cache_ <<= n;
        pos_ += static_cast<uint32_t>(n);
    }
    // n from 1 to 32.
    ZR_WIDE_INLINE void Flush(int n) {
        pos_ += static_cast<uint32_t>(n);
        Refill();
    }
    ZR_WIDE_INLINE uint32_t Get(int n) {
        const uint32_t value = Peek(n);
        Flush(n);
        return value;
    }
    // Reads the 64 bits at the position.
    ZR_WIDE_INLINE void Refill() {
        const uint64_t byte = pos_ >> 3;
        if (!kCareful || ZR_WIDE_LIKELY(int64_t(byte) <= wide_limit_))
            cache_ = LoadBigEndian64(origin_ + byte) << (pos_ & 7);
        else
            RefillNearEnd(byte);  // rare: the last bytes of the picture
    }

private:
    static ZR_WIDE_INLINE uint64_t LoadBigEndian64(const uint8_t* p) {
        uint64_t v;
        memcpy(&v, p, 8);
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        return __builtin_bswap64(v);
#elif defined(__GNUC__)
        return v;
#else
        return uint64_t(CMPEGSliceDec::LoadBigEndian32(p)) << 32 |
               CMPEGSliceDec::LoadBigEndian32(p + 4);
#endif
    }
    ZR_WIDE_INLINE void RefillNearEnd(uint64_t byte) {
        uint64_t v = 0;
        for (uint64_t k = byte; k < byte + 8; ++k) v = v << 8 | (k < avail_ ? origin_[k] : 0u);
        cache_ = v << (pos_ & 7);
    }

    const uint8_t* origin_;  // the slice start
    uint64_t avail_;         // bytes from the slice start to data_end
    int64_t wide_limit_;     // the last byte a wide read may start from
    uint64_t pos_;           // bits consumed since the slice start
    uint64_t cache_ = 0;     // the bits from pos_ on, the next one on top
};

using WideBits = WideBitsT<true>;

// The position of the slice decoder's own window.
ZR_WIDE_INLINE uint64_t WindowPosition(const CMPEGSliceDec* d) {
    return 8 * (uint64_t(d->next_byte - d->slice_start) + uint64_t(d->bytes_past_end)) -
           uint64_t(d->bit_count);
}

// Sets the slice decoder's own window to the state at position.
ZR_WIDE_INLINE void StoreWindow(CMPEGSliceDec* d, uint64_t position) {
    const uint64_t avail = uint64_t(d->data_end - d->slice_start);
    const uint64_t loaded = (position + 32) >> 3;  // leaves 25 to 32 bits valid
    const uint32_t count = static_cast<uint32_t>(8 * loaded - position);
    if (loaded <= avail) {
        d->next_byte = d->slice_start + loaded;
        d->bytes_past_end = 0;
    } else {
        // The per-byte rule stops counting at 2^30.
        const uint64_t past = loaded - avail;
        d->next_byte = d->slice_start + avail;
        d->bytes_past_end = static_cast<int32_t>(past < (1u << 30) ? past : (1u << 30));
    }
    const WideBits bits(d, position);
    d->bit_count = static_cast<int32_t>(count);
    d->bit_window = uint32_t(bits.Cache() >> 32) & (~0u << (32 - count));
}

// The slice decoder's own window behind the same reading calls (Peek and
// Skip up to 25 bits), for the member functions that read through it.
class MemberBits {
public:
    explicit MemberBits(CMPEGSliceDec* d) : d_(d) {}
    ZR_WIDE_INLINE uint32_t Peek(int n) const { return d_->PeekBits(n); }
    ZR_WIDE_INLINE void Skip(int n) { d_->FlushBits(n); }
    ZR_WIDE_INLINE void Flush(int n) { d_->FlushBits(n); }
    ZR_WIDE_INLINE void Refill() {}
    ZR_WIDE_INLINE uint32_t Get(int n) {
        const uint32_t value = Peek(n);
        Flush(n);
        return value;
    }

private:
    CMPEGSliceDec* d_;
};

#endif  // ZR_SLICE_WIDE_BITS_H
