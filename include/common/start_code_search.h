// SPDX-License-Identifier: BSD-2-Clause
// The search for the start code prefix, the bytes 00 00 01: the module's kernel
// family (slice/dsp.h, StartCodeDsp) and zrdec's reader
// (host/input/es_reader.cpp) both search with these functions, so the rule has
// this one home. Header-only, because the host does not link the module's
// internals; like mpeg_codes.h it is shared but not part of the binary contract
// and not installed.
//
// Every version computes the same thing: the first offset j,
// 0 <= j <= length - 3, with data[j] = data[j + 1] = 0 and data[j + 2] = 1,
// or -1 when there is none. Each reads only the bytes in [data, data +
// length), vector loads included.
//
// The vector versions test 16 (SSE2) or 32 (AVX2) starting positions at a
// time from three unaligned loads at p, p + 1 and p + 2: a prefix starts at
// position i exactly when byte i of (x0 | x1 | (x2 ^ 01)) is zero. A prefix
// that spans two chunks is no special case, since every position reads its
// own three bytes. The main loop tests four chunks with one comparison (the
// byte minimum of the four is zero when any of them has a zero byte), and
// the positions left at the end are tested with one chunk that ends at the
// data's last byte, its positions before the ones still to test dropped.
// Unlike a search for the zero pairs followed by a check of each, no input
// (long runs of zeros, say) makes them slower.
#ifndef ZR_COMMON_START_CODE_SEARCH_H
#define ZR_COMMON_START_CODE_SEARCH_H

#include <stdint.h>
#include <string.h>

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define ZR_START_CODE_SEARCH_X86 1
#endif

// The plain version: memchr finds each byte 01 from the third byte on, and
// the first one with two zeros before it ends the first prefix.
inline int64_t FindStartCodePrefix_c(const uint8_t* data, int64_t length) {
    if (length < 3) return -1;
    const uint8_t* p = data + 2;
    const uint8_t* const end = data + length;
    while (p < end) {
        const void* one = memchr(p, 1, static_cast<size_t>(end - p));
        if (!one) return -1;
        p = static_cast<const uint8_t*>(one);
        if (p[-1] == 0 && p[-2] == 0) return (p - 2) - data;
        ++p;
    }
    return -1;
}

#if defined(ZR_START_CODE_SEARCH_X86)

namespace start_code_search {

// Byte i is zero exactly when a prefix starts at p + i (reads p[0..17]).
inline __m128i PrefixBytes16(const uint8_t* p) {
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    return _mm_or_si128(_mm_or_si128(x0, x1), _mm_xor_si128(x2, _mm_set1_epi8(1)));
}

// Bit i set exactly when a prefix starts at p + i, i = 0..15.
inline uint32_t PrefixMask16(const uint8_t* p) {
    const __m128i zero = _mm_cmpeq_epi8(PrefixBytes16(p), _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_movemask_epi8(zero));
}

}  // namespace start_code_search

inline int64_t FindStartCodePrefix_sse2(const uint8_t* data, int64_t length) {
    using namespace start_code_search;
    if (length < 18) return FindStartCodePrefix_c(data, length);
    const uint8_t* p = data;
    const uint8_t* const end = data + length;
    // 64 positions a step, while their 66 bytes are in the data.
    while (end - p >= 66) {
        const __m128i low = _mm_min_epu8(PrefixBytes16(p), PrefixBytes16(p + 16));
        const __m128i high = _mm_min_epu8(PrefixBytes16(p + 32), PrefixBytes16(p + 48));
        const __m128i zero = _mm_cmpeq_epi8(_mm_min_epu8(low, high), _mm_setzero_si128());
        if (_mm_movemask_epi8(zero)) break;  // the loop below finds which
        p += 64;
    }
    while (end - p >= 18) {
        const uint32_t mask = PrefixMask16(p);
        if (mask) return (p - data) + __builtin_ctz(mask);
        p += 16;
    }
    // 1 to 16 positions are left (p - q of them were tested already).
    const uint8_t* const q = end - 18;
    const uint32_t mask = PrefixMask16(q) >> (p - q);
    return mask ? (p - data) + __builtin_ctz(mask) : -1;
}

namespace start_code_search {

__attribute__((target("avx2"))) inline __m256i PrefixBytes32(const uint8_t* p) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i x2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    return _mm256_or_si256(_mm256_or_si256(x0, x1), _mm256_xor_si256(x2, _mm256_set1_epi8(1)));
}

__attribute__((target("avx2"))) inline uint32_t PrefixMask32(const uint8_t* p) {
    const __m256i zero = _mm256_cmpeq_epi8(PrefixBytes32(p), _mm256_setzero_si256());
    return static_cast<uint32_t>(_mm256_movemask_epi8(zero));
}

}  // namespace start_code_search

// Only on a processor with AVX2. 128 positions a step, then 32, then the
// SSE2 version on the rest.
__attribute__((target("avx2"))) inline int64_t FindStartCodePrefix_avx2(const uint8_t* data,
                                                                        int64_t length) {
    using namespace start_code_search;
    const uint8_t* p = data;
    const uint8_t* const end = data + length;
    while (end - p >= 130) {
        const __m256i low = _mm256_min_epu8(PrefixBytes32(p), PrefixBytes32(p + 32));
        const __m256i high = _mm256_min_epu8(PrefixBytes32(p + 64), PrefixBytes32(p + 96));
        const __m256i zero = _mm256_cmpeq_epi8(_mm256_min_epu8(low, high), _mm256_setzero_si256());
        if (_mm256_movemask_epi8(zero)) break;
        p += 128;
    }
    while (end - p >= 34) {
        const uint32_t mask = PrefixMask32(p);
        if (mask) return (p - data) + __builtin_ctz(mask);
        p += 32;
    }
    const int64_t rest = FindStartCodePrefix_sse2(p, end - p);
    return rest < 0 ? -1 : (p - data) + rest;
}

#endif  // ZR_START_CODE_SEARCH_X86

#endif  // ZR_COMMON_START_CODE_SEARCH_H
