// SPDX-License-Identifier: BSD-2-Clause
// AVX2 inverse DCT. The row pass transforms two rows per instruction (one row
// in each 128-bit half of a 256-bit register), gathering the coefficient
// pairs of each multiply-add with one byte shuffle. The rows are paired so
// that the column pass also works on two halves at once: its two tangent
// rotations (rows 6 and 2 with tg2, rows 7 and 1 with tg1) share their
// instructions, and its butterflies meet their operands in matching halves
// after a few blends and half swaps. Every step is the one of the scalar
// kernel, so the result has the same bits as InverseDct8x8_c for every
// input. The fused forms write the result lines straight into the plane and
// leave the block zero.
//
// The functions carry the avx2 target attribute, so the file is compiled for
// plain SSE2 like the rest of the module; the kernel table selects these
// kernels only on a processor that has AVX2.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))

#include <immintrin.h>

#include "slice/idct.h"
#include "slice/opaque.h"
#include "slice/x86/idct_column_sse2.h"  // ZR_IDCT_INLINE

#define ZR_AVX2 __attribute__((target("avx2")))

namespace {

// The tables of one pair of rows: for each of the four multiply-adds the
// constant pairs of the first row (low half) and of the second row (high
// half), in the arrangement of the SSE2 kernel: pairs of (x0, x2) for
// a0..a3, then (x4, x6), then (x1, x3) for b0..b3, then (x5, x7).
struct alignas(32) PairTable {
    int16_t w[4][16];
    int32_t rounding[8];
};

constexpr void ArrangeRow(const IdctRowConstants& t, int32_t rounding, PairTable* p, int half) {
    const int16_t c4 = t.c4, c2 = t.c2, c6 = t.c6;
    const int16_t c1 = t.c1, c3 = t.c3, c5 = t.c5, c7 = t.c7;
    const int16_t row[4][8] = {
        {c4, c2, c4, c6, c4, static_cast<int16_t>(-c6), c4, static_cast<int16_t>(-c2)},
        {c4, c6, static_cast<int16_t>(-c4), static_cast<int16_t>(-c2), static_cast<int16_t>(-c4),
         c2, c4, static_cast<int16_t>(-c6)},
        {c1, c3, c3, static_cast<int16_t>(-c7), c5, static_cast<int16_t>(-c1), c7,
         static_cast<int16_t>(-c5)},
        {c5, c7, static_cast<int16_t>(-c1), static_cast<int16_t>(-c5), c7, c3, c3,
         static_cast<int16_t>(-c1)},
    };
    for (int m = 0; m < 4; ++m)
        for (int i = 0; i < 8; ++i) p->w[m][8 * half + i] = row[m][i];
    for (int i = 0; i < 4; ++i) p->rounding[4 * half + i] = rounding;
}

constexpr PairTable MakePairTable(int low_row, int high_row) {
    PairTable p{};
    ArrangeRow(kIdctRowTables[kIdctRowTableOfRow[low_row]], kIdctRowRounding[low_row], &p, 0);
    ArrangeRow(kIdctRowTables[kIdctRowTableOfRow[high_row]], kIdctRowRounding[high_row], &p, 1);
    return p;
}

// The row pairs, low half first, in the order the column pass wants them.
constexpr PairTable kPairTables[4] = {MakePairTable(0, 4), MakePairTable(3, 5), MakePairTable(2, 1),
                                      MakePairTable(6, 7)};

// The same arrangement as the SSE2 kernel's table T04 (rows 0 and 4).
constexpr int16_t kT04[4][8] = {
    {16384, 21407, 16384, 8867, 16384, -8867, 16384, -21407},
    {16384, 8867, -16384, -21407, -16384, 21407, 16384, -8867},
    {22725, 19266, 19266, -4520, 12873, -22725, 4520, -12873},
    {12873, 4520, -22725, -12873, 4520, 19266, 19266, -22725},
};

constexpr bool HalfIsT04(const PairTable& p, int half) {
    for (int m = 0; m < 4; ++m)
        for (int i = 0; i < 8; ++i)
            if (p.w[m][8 * half + i] != kT04[m][i]) return false;
    return true;
}
static_assert(HalfIsT04(kPairTables[0], 0) && HalfIsT04(kPairTables[0], 1));

// Byte shuffles that repeat one pair of 16-bit values of a row in all four
// 32-bit lanes of its half: (x0, x2), (x4, x6), (x1, x3), (x5, x7).
struct alignas(32) PairShuffles {
    int8_t b[4][32];
};

constexpr PairShuffles MakePairShuffles() {
    constexpr int kFirst[4] = {0, 4, 1, 5};  // the pair (k, k + 2)
    PairShuffles s{};
    for (int m = 0; m < 4; ++m)
        for (int lane = 0; lane < 8; ++lane) {
            const int k = kFirst[m];
            s.b[m][4 * lane + 0] = static_cast<int8_t>(2 * k);
            s.b[m][4 * lane + 1] = static_cast<int8_t>(2 * k + 1);
            s.b[m][4 * lane + 2] = static_cast<int8_t>(2 * (k + 2));
            s.b[m][4 * lane + 3] = static_cast<int8_t>(2 * (k + 2) + 1);
        }
    return s;
}

constexpr PairShuffles kPairShuffles = MakePairShuffles();

ZR_AVX2 inline __m256i Load256(const void* p) {
    return _mm256_load_si256(static_cast<const __m256i*>(p));
}

// Two rows, x0..x7 in each half -> y0..y7 in each half.
ZR_AVX2 ZR_IDCT_INLINE __m256i RowPair(__m256i x, const PairTable& t, __m256i s02, __m256i s46,
                                       __m256i s13, __m256i s57) {
    const __m256i x02 = _mm256_shuffle_epi8(x, s02);
    const __m256i x46 = _mm256_shuffle_epi8(x, s46);
    const __m256i x13 = _mm256_shuffle_epi8(x, s13);
    const __m256i x57 = _mm256_shuffle_epi8(x, s57);
    // a0..a3 and b0..b3 of each row, one per 32-bit lane.
    const __m256i a = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(x02, Load256(t.w[0])),
                                                        _mm256_madd_epi16(x46, Load256(t.w[1]))),
                                       Load256(t.rounding));
    const __m256i b = _mm256_add_epi32(_mm256_madd_epi16(x13, Load256(t.w[2])),
                                       _mm256_madd_epi16(x57, Load256(t.w[3])));
    const __m256i y0123 = _mm256_srai_epi32(_mm256_add_epi32(a, b), 11);
    // a_k - b_k belongs at y[7 - k]: reverse the lanes before packing.
    const __m256i y7654 = _mm256_srai_epi32(_mm256_sub_epi32(a, b), 11);
    const __m256i y4567 = _mm256_shuffle_epi32(y7654, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm256_packs_epi32(y0123, y4567);
}

// Column-pass constants for 256-bit registers: tg2 for the low half and tg1
// for the high half (the two rotations), and tg3 and cos4 in both.
struct alignas(32) Lanes16x16 {
    int16_t v[16];
};

constexpr Lanes16x16 Halves(int16_t low, int16_t high) {
    Lanes16x16 l{};
    for (int i = 0; i < 8; ++i) {
        l.v[i] = low;
        l.v[8 + i] = high;
    }
    return l;
}

struct ColumnConstants {
    Lanes16x16 tg2_tg1, tg3, cos4, bias;
};

constexpr ColumnConstants kColumn = {Halves(kIdctTg2, kIdctTg1), Halves(kIdctTg3, kIdctTg3),
                                     Halves(kIdctCos4, kIdctCos4), Halves(128, 128)};

// Hides where a constant table lies, so that the compiler loads its vectors
// instead of rebuilding the uniform ones from immediates (three instructions
// each).
template <class T>
ZR_IDCT_INLINE const T* Hidden(const T* table) {
    return OpaqueAddress(table);
}

// Two rows of the block in one register: row `low` in the low half.
ZR_AVX2 ZR_IDCT_INLINE __m256i LoadRows(const int16_t* block, int low, int high) {
    const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * low));
    const __m128i h = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * high));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(l), h, 1);
}

// The result lines in pairs: out[0] lines 0 and 1 (low half, high half),
// out[1] lines 2 and 3, out[2] lines 7 and 6, out[3] lines 5 and 4.
constexpr int kOutLines[4][2] = {{0, 1}, {2, 3}, {7, 6}, {5, 4}};

ZR_AVX2 ZR_IDCT_INLINE void Transform(const int16_t* block, __m256i out[4]) {
    const __m256i s02 = Load256(kPairShuffles.b[0]), s46 = Load256(kPairShuffles.b[1]);
    const __m256i s13 = Load256(kPairShuffles.b[2]), s57 = Load256(kPairShuffles.b[3]);
    const PairTable* tables = Hidden(kPairTables);
    const ColumnConstants* column = Hidden(&kColumn);
    // Row pass: (R0|R4), (R3|R5), (R2|R1), (R6|R7).
    const __m256i R04 = RowPair(LoadRows(block, 0, 4), tables[0], s02, s46, s13, s57);
    const __m256i R35 = RowPair(LoadRows(block, 3, 5), tables[1], s02, s46, s13, s57);
    const __m256i R21 = RowPair(LoadRows(block, 2, 1), tables[2], s02, s46, s13, s57);
    const __m256i R67 = RowPair(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 48)),
                                tables[3], s02, s46, s13, s57);

    // p26 = adds(mulhi(R6, tg2), R2) and q1 = adds(mulhi(R7, tg1), R1);
    // m26 = subs(mulhi(R2, tg2), R6) and q0 = subs(mulhi(R1, tg1), R7).
    const __m256i tg21 = Load256(column->tg2_tg1.v);
    const __m256i p26_q1 = _mm256_adds_epi16(_mm256_mulhi_epi16(R67, tg21), R21);
    const __m256i m26_q0 = _mm256_subs_epi16(_mm256_mulhi_epi16(R21, tg21), R67);
    // z3 = adds(mulhi(R3, tg3), R3) and z5 = adds(mulhi(R5, tg3), R5).
    const __m256i z35 = _mm256_adds_epi16(_mm256_mulhi_epi16(R35, Load256(column->tg3.v)), R35);
    // t0 = adds(R0, R4) and v = adds(z5, R3); t1 = subs(R0, R4) and u = subs(z3, R5).
    const __m256i t0_v = _mm256_adds_epi16(_mm256_blend_epi32(R04, z35, 0xF0),          // R0 | z5
                                           _mm256_permute2x128_si256(R04, R35, 0x21));  // R4 | R3
    const __m256i t1_u = _mm256_subs_epi16(_mm256_permute2x128_si256(R04, z35, 0x20),   // R0 | z3
                                           _mm256_permute2x128_si256(R04, R35, 0x31));  // R4 | R5
    // Operands of the butterflies side by side: (t0|q1) with (p26|v), (t1|q0)
    // with (m26|u).
    const __m256i t0_q1 = _mm256_blend_epi32(t0_v, p26_q1, 0xF0);
    const __m256i p26_v = _mm256_blend_epi32(p26_q1, t0_v, 0xF0);
    const __m256i t1_q0 = _mm256_blend_epi32(t1_u, m26_q0, 0xF0);
    const __m256i m26_u = _mm256_blend_epi32(m26_q0, t1_u, 0xF0);
    // a0 = adds(t0, p26), b0 = adds(q1, v); a3 = subs(t0, p26), s = subs(q1, v);
    // a1 = adds(t1, m26), t = adds(q0, u); a2 = subs(t1, m26), b3 = subs(q0, u).
    const __m256i a0_b0 = _mm256_adds_epi16(t0_q1, p26_v);
    const __m256i a3_s = _mm256_subs_epi16(t0_q1, p26_v);
    const __m256i a1_t = _mm256_adds_epi16(t1_q0, m26_u);
    const __m256i a2_b3 = _mm256_subs_epi16(t1_q0, m26_u);
    // High halves: h1 = mulhi(adds(s, t), cos4), b1 = adds(h1, h1);
    // h2 = mulhi(subs(s, t), cos4), b2 = adds(h2, h2). The low halves are unused.
    const __m256i cos4 = Load256(column->cos4.v);
    const __m256i h1 = _mm256_mulhi_epi16(_mm256_adds_epi16(a3_s, a1_t), cos4);
    const __m256i h2 = _mm256_mulhi_epi16(_mm256_subs_epi16(a3_s, a1_t), cos4);
    const __m256i x_b1 = _mm256_adds_epi16(h1, h1);
    const __m256i x_b2 = _mm256_adds_epi16(h2, h2);
    // Outputs: lines 0 | 1 = adds((a0|a1), (b0|b1)), lines 7 | 6 = subs of the
    // same, lines 2 | 3 = adds((a2|a3), (b2|b3)), lines 5 | 4 = subs; each >> 6.
    const __m256i a0_a1 = _mm256_permute2x128_si256(a0_b0, a1_t, 0x20);
    const __m256i b0_b1 = _mm256_permute2x128_si256(a0_b0, x_b1, 0x31);
    const __m256i a2_a3 = _mm256_permute2x128_si256(a2_b3, a3_s, 0x20);
    const __m256i b2_b3 = _mm256_permute2x128_si256(x_b2, a2_b3, 0x31);
    out[0] = _mm256_srai_epi16(_mm256_adds_epi16(a0_a1, b0_b1), 6);
    out[1] = _mm256_srai_epi16(_mm256_adds_epi16(a2_a3, b2_b3), 6);
    out[2] = _mm256_srai_epi16(_mm256_subs_epi16(a0_a1, b0_b1), 6);
    out[3] = _mm256_srai_epi16(_mm256_subs_epi16(a2_a3, b2_b3), 6);
}

// Two sample lines (8 bytes each) as one vector, first line in the low half.
ZR_AVX2 ZR_IDCT_INLINE __m128i LoadLines(const uint8_t* first, const uint8_t* second) {
    const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first));
    return _mm_castps_si128(
        _mm_loadh_pi(_mm_castsi128_ps(l), reinterpret_cast<const __m64*>(second)));
}

// Packs a pair of result lines (16-bit, low and high half) to unsigned 8-bit
// with saturation and stores them.
ZR_AVX2 ZR_IDCT_INLINE void StoreLines(__m256i sums, uint8_t* first, uint8_t* second) {
    const __m128i packed =
        _mm_packus_epi16(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(first), packed);
    _mm_storeh_pi(reinterpret_cast<__m64*>(second), _mm_castsi128_ps(packed));
}

}  // namespace

ZR_AVX2 void InverseDct8x8_avx2(int16_t* block) {
    __m256i out[4];
    Transform(block, out);
    for (int k = 0; k < 4; ++k) {
        _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * kOutLines[k][0]),
                        _mm256_castsi256_si128(out[k]));
        _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * kOutLines[k][1]),
                        _mm256_extracti128_si256(out[k], 1));
    }
}

// d = clamp(d + y, 0, 255): the samples widened to 16 bits, a saturating
// addition (the results lie in -512..511, so it never saturates), and
// unsigned saturation back to 8 bits.
ZR_AVX2 void InverseDct8x8Add_avx2(int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    __m256i out[4];
    Transform(block, out);
    ClearBlock(block);
    for (int k = 0; k < 4; ++k) {
        uint8_t* first = dst + kOutLines[k][0] * line_step;
        uint8_t* second = dst + kOutLines[k][1] * line_step;
        const __m256i d = _mm256_cvtepu8_epi16(LoadLines(first, second));
        StoreLines(_mm256_adds_epi16(d, out[k]), first, second);
    }
}

// d = clamp(y + 128, 0, 255).
ZR_AVX2 void InverseDct8x8Store_avx2(int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    __m256i out[4];
    Transform(block, out);
    ClearBlock(block);
    const __m256i bias = Load256(Hidden(&kColumn)->bias.v);
    for (int k = 0; k < 4; ++k)
        StoreLines(_mm256_adds_epi16(out[k], bias), dst + kOutLines[k][0] * line_step,
                   dst + kOutLines[k][1] * line_step);
}

#endif  // defined(__SSE2__) && x86
