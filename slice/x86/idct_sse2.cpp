// SPDX-License-Identifier: BSD-2-Clause
// SSE2 inverse DCT: each row is four multiply-adds of eight 16-bit products
// into four 32-bit lanes; the column pass runs all eight columns at once, one
// per 16-bit lane. Same bits as InverseDct8x8_c for every input. The fused
// forms write the result lines straight into the plane (added, or stored with
// the bias of 128) and leave the block zero.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "slice/idct.h"
#include "slice/x86/idct_column_sse2.h"

namespace {

// A row table laid out for the multiply-adds: the coefficient pairs of
// (x0, x2) for a0..a3, then (x4, x6), then (x1, x3) for b0..b3, then (x5, x7).
struct alignas(16) RowTable {
    int16_t w[32];
};

constexpr RowTable ArrangeRowTable(const IdctRowConstants& t) {
    const int16_t c4 = t.c4, c2 = t.c2, c6 = t.c6;
    const int16_t c1 = t.c1, c3 = t.c3, c5 = t.c5, c7 = t.c7;
    // clang-format off
    return RowTable{{
        c4, c2, c4, c6, c4, static_cast<int16_t>(-c6), c4, static_cast<int16_t>(-c2),
        c4, c6, static_cast<int16_t>(-c4), static_cast<int16_t>(-c2),
        static_cast<int16_t>(-c4), c2, c4, static_cast<int16_t>(-c6),
        c1, c3, c3, static_cast<int16_t>(-c7), c5, static_cast<int16_t>(-c1),
        c7, static_cast<int16_t>(-c5),
        c5, c7, static_cast<int16_t>(-c1), static_cast<int16_t>(-c5),
        c7, c3, c3, static_cast<int16_t>(-c1),
    }};
    // clang-format on
}

constexpr RowTable kRowTables[4] = {
    ArrangeRowTable(kIdctRowTables[0]),
    ArrangeRowTable(kIdctRowTables[1]),
    ArrangeRowTable(kIdctRowTables[2]),
    ArrangeRowTable(kIdctRowTables[3]),
};

// Table T04 as it must lie in memory, to check the arrangement.
// clang-format off
constexpr int16_t kT04InMemory[32] = {
    16384, 21407, 16384, 8867,   16384,  -8867,  16384, -21407,
    16384, 8867,  -16384, -21407, -16384, 21407, 16384, -8867,
    22725, 19266, 19266, -4520,  12873,  -22725, 4520,  -12873,
    12873, 4520,  -22725, -12873, 4520,  19266,  19266, -22725,
};
// clang-format on

constexpr bool SameTable(const RowTable& t, const int16_t (&w)[32]) {
    for (int i = 0; i < 32; ++i)
        if (t.w[i] != w[i]) return false;
    return true;
}
static_assert(SameTable(kRowTables[0], kT04InMemory));

struct alignas(16) Rounding {
    int32_t r[4];
};

constexpr Rounding Replicate(int32_t r) { return Rounding{{r, r, r, r}}; }

constexpr Rounding kRowRounding[8] = {
    Replicate(kIdctRowRounding[0]), Replicate(kIdctRowRounding[1]), Replicate(kIdctRowRounding[2]),
    Replicate(kIdctRowRounding[3]), Replicate(kIdctRowRounding[4]), Replicate(kIdctRowRounding[5]),
    Replicate(kIdctRowRounding[6]), Replicate(kIdctRowRounding[7]),
};

inline __m128i Load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

// One row x0..x7 -> y0..y7.
ZR_IDCT_INLINE __m128i RowPass(__m128i x, int row) {
    const RowTable& t = kRowTables[kIdctRowTableOfRow[row]];
    // 32-bit lanes (x0,x2) (x1,x3) (x4,x6) (x5,x7).
    const __m128i pairs = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)),
                                              _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i x02 = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128i x13 = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128i x46 = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128i x57 = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(3, 3, 3, 3));
    // a0..a3 and b0..b3, one per 32-bit lane.
    const __m128i a = _mm_add_epi32(
        _mm_add_epi32(_mm_madd_epi16(x02, Load(t.w + 0)), _mm_madd_epi16(x46, Load(t.w + 8))),
        Load(kRowRounding[row].r));
    const __m128i b =
        _mm_add_epi32(_mm_madd_epi16(x13, Load(t.w + 16)), _mm_madd_epi16(x57, Load(t.w + 24)));
    const __m128i y0123 = _mm_srai_epi32(_mm_add_epi32(a, b), 11);
    // a_k - b_k belongs at y[7 - k]: reverse the lanes before packing.
    const __m128i y7654 = _mm_srai_epi32(_mm_sub_epi32(a, b), 11);
    const __m128i y4567 = _mm_shuffle_epi32(y7654, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_packs_epi32(y0123, y4567);
}

// Both passes; out[r] receives line r of samples.
ZR_IDCT_INLINE void Transform(const int16_t* block, __m128i out[8]) {
    const __m128i* rows = reinterpret_cast<const __m128i*>(block);
    const __m128i R0 = RowPass(_mm_load_si128(rows + 0), 0);
    const __m128i R1 = RowPass(_mm_load_si128(rows + 1), 1);
    const __m128i R2 = RowPass(_mm_load_si128(rows + 2), 2);
    const __m128i R3 = RowPass(_mm_load_si128(rows + 3), 3);
    const __m128i R4 = RowPass(_mm_load_si128(rows + 4), 4);
    const __m128i R5 = RowPass(_mm_load_si128(rows + 5), 5);
    const __m128i R6 = RowPass(_mm_load_si128(rows + 6), 6);
    const __m128i R7 = RowPass(_mm_load_si128(rows + 7), 7);
    IdctColumnPass(R0, R1, R2, R3, R4, R5, R6, R7, out);
}

void StoreRows(const __m128i out[8], int16_t* block) {
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    for (int r = 0; r < 8; ++r) _mm_store_si128(rows + r, out[r]);
}

}  // namespace

void InverseDct8x8_sse2(int16_t* block) {
    __m128i out[8];
    Transform(block, out);
    StoreRows(out, block);
}

void InverseDct8x8Add_sse2(int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    __m128i out[8];
    Transform(block, out);
    ClearBlock(block);
    IdctAddLines(out, dst, line_step);
}

void InverseDct8x8Store_sse2(int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    __m128i out[8];
    Transform(block, out);
    ClearBlock(block);
    IdctStoreBiasedLines(out, dst, line_step);
}

#endif  // defined(__SSE2__)
