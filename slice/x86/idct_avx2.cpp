// AVX2 inverse DCT: the row pass transforms two rows per instruction (one row
// in each 128-bit half of a 256-bit register), gathering the coefficient
// pairs of each multiply-add with one byte shuffle; the column pass is the
// one of the SSE2 kernel, on eight columns in 16-bit lanes. Same bits as
// InverseDct8x8_c for every input. The fused forms write the result lines
// straight into the plane and leave the block zero.
//
// The functions carry the avx2 target attribute, so the file is compiled for
// plain SSE2 like the rest of the module; the kernel table selects this
// kernel only on a processor that has AVX2.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))

#include <immintrin.h>

#include "slice/idct.h"
#include "slice/x86/idct_column_sse2.h"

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

constexpr PairTable MakePairTable(int first_row) {
    PairTable p{};
    for (int half = 0; half < 2; ++half) {
        const int row = first_row + half;
        ArrangeRow(kIdctRowTables[kIdctRowTableOfRow[row]], kIdctRowRounding[row], &p, half);
    }
    return p;
}

// Rows 0 and 1, 2 and 3, 4 and 5, 6 and 7.
constexpr PairTable kPairTables[4] = {MakePairTable(0), MakePairTable(2), MakePairTable(4),
                                      MakePairTable(6)};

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
static_assert(HalfIsT04(kPairTables[0], 0) && HalfIsT04(kPairTables[2], 0));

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
    const __m256i a = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(x02, Load256(t.w[0])),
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

// Both passes; out[r] receives line r of samples.
ZR_AVX2 ZR_IDCT_INLINE void Transform(const int16_t* block, __m128i out[8]) {
    const __m256i s02 = Load256(kPairShuffles.b[0]), s46 = Load256(kPairShuffles.b[1]);
    const __m256i s13 = Load256(kPairShuffles.b[2]), s57 = Load256(kPairShuffles.b[3]);
    // The block is 16-byte aligned: unaligned 256-bit loads.
    const __m256i* pairs = reinterpret_cast<const __m256i*>(block);
    const __m256i Y01 =
        RowPair(_mm256_loadu_si256(pairs + 0), kPairTables[0], s02, s46, s13, s57);
    const __m256i Y23 =
        RowPair(_mm256_loadu_si256(pairs + 1), kPairTables[1], s02, s46, s13, s57);
    const __m256i Y45 =
        RowPair(_mm256_loadu_si256(pairs + 2), kPairTables[2], s02, s46, s13, s57);
    const __m256i Y67 =
        RowPair(_mm256_loadu_si256(pairs + 3), kPairTables[3], s02, s46, s13, s57);
    IdctColumnPass(_mm256_castsi256_si128(Y01), _mm256_extracti128_si256(Y01, 1),
                   _mm256_castsi256_si128(Y23), _mm256_extracti128_si256(Y23, 1),
                   _mm256_castsi256_si128(Y45), _mm256_extracti128_si256(Y45, 1),
                   _mm256_castsi256_si128(Y67), _mm256_extracti128_si256(Y67, 1), out);
}

ZR_AVX2 inline void ClearBlock(int16_t* block) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i* pairs = reinterpret_cast<__m256i*>(block);
    _mm256_storeu_si256(pairs + 0, zero);
    _mm256_storeu_si256(pairs + 1, zero);
    _mm256_storeu_si256(pairs + 2, zero);
    _mm256_storeu_si256(pairs + 3, zero);
}

}  // namespace

ZR_AVX2 void InverseDct8x8_avx2(int16_t* block) {
    __m128i out[8];
    Transform(block, out);
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    for (int r = 0; r < 8; ++r) _mm_store_si128(rows + r, out[r]);
}

ZR_AVX2 void InverseDct8x8Add_avx2(int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    __m128i out[8];
    Transform(block, out);
    ClearBlock(block);
    IdctAddLines(out, dst, line_step);
}

ZR_AVX2 void InverseDct8x8Store_avx2(int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    __m128i out[8];
    Transform(block, out);
    ClearBlock(block);
    IdctStoreBiasedLines(out, dst, line_step);
}

#endif  // defined(__SSE2__) && x86
