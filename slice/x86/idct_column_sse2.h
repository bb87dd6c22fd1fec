// SPDX-License-Identifier: BSD-2-Clause
// Parts shared by the SSE2 and the AVX2 inverse DCT: the column pass on
// eight columns in 16-bit lanes, and the writing of the eight result lines
// into a plane (added to the prediction, or stored with the bias of 128).
// Everything is forced inline, so that each kernel gets its own copy in its
// own instruction set.
#ifndef ZR_SLICE_X86_IDCT_COLUMN_SSE2_H
#define ZR_SLICE_X86_IDCT_COLUMN_SSE2_H

#if defined(__SSE2__)

#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "slice/idct.h"
#include "slice/opaque.h"

#define ZR_IDCT_INLINE inline __attribute__((always_inline))

namespace {

struct alignas(16) IdctLanes16 {
    int16_t v[8];
};

constexpr IdctLanes16 IdctBroadcast(int16_t c) { return IdctLanes16{{c, c, c, c, c, c, c, c}}; }

constexpr IdctLanes16 kIdctTg1Lanes = IdctBroadcast(kIdctTg1);
constexpr IdctLanes16 kIdctTg2Lanes = IdctBroadcast(kIdctTg2);
constexpr IdctLanes16 kIdctTg3Lanes = IdctBroadcast(kIdctTg3);
constexpr IdctLanes16 kIdctCos4Lanes = IdctBroadcast(kIdctCos4);
constexpr IdctLanes16 kIdctBiasLanes = IdctBroadcast(128);

// Loads a constant vector from memory. Knowing the value, the compiler would
// rather build it from an immediate (three instructions, or a register spill
// on 32-bit x86); hiding the address makes it one load or a memory operand.
template <class T>
ZR_IDCT_INLINE __m128i IdctLoadConstant(const T* table) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(OpaqueAddress(table)));
}

// R0..R7: the rows after the row pass. out[r] receives line r of samples.
ZR_IDCT_INLINE void IdctColumnPass(__m128i R0, __m128i R1, __m128i R2, __m128i R3, __m128i R4,
                                   __m128i R5, __m128i R6, __m128i R7, __m128i out[8]) {
    const __m128i tg1 = IdctLoadConstant(kIdctTg1Lanes.v);
    const __m128i tg2 = IdctLoadConstant(kIdctTg2Lanes.v);
    const __m128i tg3 = IdctLoadConstant(kIdctTg3Lanes.v);
    const __m128i cos4 = IdctLoadConstant(kIdctCos4Lanes.v);

    const __m128i t0 = _mm_adds_epi16(R0, R4);
    const __m128i t1 = _mm_subs_epi16(R0, R4);

    const __m128i p26 = _mm_adds_epi16(_mm_mulhi_epi16(R6, tg2), R2);
    const __m128i m26 = _mm_subs_epi16(_mm_mulhi_epi16(R2, tg2), R6);

    const __m128i a0 = _mm_adds_epi16(t0, p26);
    const __m128i a3 = _mm_subs_epi16(t0, p26);
    const __m128i a1 = _mm_adds_epi16(t1, m26);
    const __m128i a2 = _mm_subs_epi16(t1, m26);

    const __m128i q1 = _mm_adds_epi16(_mm_mulhi_epi16(R7, tg1), R1);
    const __m128i q0 = _mm_subs_epi16(_mm_mulhi_epi16(R1, tg1), R7);

    const __m128i u = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(R3, tg3), R3), R5);
    const __m128i v = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(R5, tg3), R5), R3);

    const __m128i b0 = _mm_adds_epi16(q1, v);
    const __m128i b3 = _mm_subs_epi16(q0, u);
    const __m128i s = _mm_subs_epi16(q1, v);
    const __m128i t = _mm_adds_epi16(q0, u);

    const __m128i h1 = _mm_mulhi_epi16(_mm_adds_epi16(s, t), cos4);
    const __m128i b1 = _mm_adds_epi16(h1, h1);
    const __m128i h2 = _mm_mulhi_epi16(_mm_subs_epi16(s, t), cos4);
    const __m128i b2 = _mm_adds_epi16(h2, h2);

    out[0] = _mm_srai_epi16(_mm_adds_epi16(a0, b0), 6);
    out[7] = _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6);
    out[1] = _mm_srai_epi16(_mm_adds_epi16(a1, b1), 6);
    out[6] = _mm_srai_epi16(_mm_subs_epi16(a1, b1), 6);
    out[2] = _mm_srai_epi16(_mm_adds_epi16(a2, b2), 6);
    out[5] = _mm_srai_epi16(_mm_subs_epi16(a2, b2), 6);
    out[3] = _mm_srai_epi16(_mm_adds_epi16(a3, b3), 6);
    out[4] = _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6);
}

// Two lines of 8 samples, line_step bytes apart, as one vector (the second
// line loaded into the upper half directly).
ZR_IDCT_INLINE __m128i IdctLoadLines(const uint8_t* dst, ptrdiff_t line_step) {
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst));
    return _mm_castps_si128(
        _mm_loadh_pi(_mm_castsi128_ps(first), reinterpret_cast<const __m64*>(dst + line_step)));
}

ZR_IDCT_INLINE void IdctStoreLines(__m128i lines, uint8_t* dst, ptrdiff_t line_step) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), lines);
    _mm_storeh_pi(reinterpret_cast<__m64*>(dst + line_step), _mm_castsi128_ps(lines));
}

// d = clamp(d + y, 0, 255), two lines per step: widen the samples to 16 bits,
// add with signed saturation, pack back with unsigned saturation. The
// transform's results lie in -512..511, so the sums never saturate at 16 bits.
ZR_IDCT_INLINE void IdctAddLines(const __m128i out[8], uint8_t* dst, ptrdiff_t line_step) {
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; r += 2, dst += 2 * line_step) {
        const __m128i d = IdctLoadLines(dst, line_step);
        const __m128i s0 = _mm_adds_epi16(_mm_unpacklo_epi8(d, zero), out[r]);
        const __m128i s1 = _mm_adds_epi16(_mm_unpackhi_epi8(d, zero), out[r + 1]);
        IdctStoreLines(_mm_packus_epi16(s0, s1), dst, line_step);
    }
}

// d = clamp(y + 128, 0, 255).
ZR_IDCT_INLINE void IdctStoreBiasedLines(const __m128i out[8], uint8_t* dst, ptrdiff_t line_step) {
    const __m128i bias = IdctLoadConstant(kIdctBiasLanes.v);
    for (int r = 0; r < 8; r += 2, dst += 2 * line_step) {
        const __m128i s0 = _mm_adds_epi16(out[r], bias);
        const __m128i s1 = _mm_adds_epi16(out[r + 1], bias);
        IdctStoreLines(_mm_packus_epi16(s0, s1), dst, line_step);
    }
}

}  // namespace

#endif  // defined(__SSE2__)

#endif  // ZR_SLICE_X86_IDCT_COLUMN_SSE2_H
