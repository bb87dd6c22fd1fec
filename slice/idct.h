// SPDX-License-Identifier: BSD-2-Clause
// 8x8 inverse DCT of ISO/IEC 13818-2 Annex A, computed in integer arithmetic
// by the factorisation of Intel application note AP-922: a row pass of
// multiply-adds into 32-bit sums with per-row constant tables, then a column
// pass of tangent butterflies in saturating 16-bit arithmetic.
//
// The result is fixed bit for bit by the constants below and by every
// rounding and saturation of the two passes; the scalar and the SSE2 versions
// give the same 16-bit output for every input. Outputs lie in -512..511
// (the last step shifts saturated 16-bit sums right by 6); they are not
// clamped to the sample range.
#ifndef ZR_SLICE_IDCT_H
#define ZR_SLICE_IDCT_H

#include <stddef.h>
#include <stdint.h>

#include "slice/dsp.h"

// The seven cosine constants of one row table (each table is scaled for the
// rows that use it), in the order the even (c4 c2 c6) and odd (c1 c3 c5 c7)
// halves of the row pass read them.
struct IdctRowConstants {
    int16_t c4, c2, c6, c1, c3, c5, c7;
};

// Row tables T04, T17, T26 and T35.
inline constexpr IdctRowConstants kIdctRowTables[4] = {
    {16384, 21407, 8867, 22725, 19266, 12873, 4520},   // rows 0 and 4
    {22725, 29692, 12299, 31521, 26722, 17855, 6270},  // rows 1 and 7
    {21407, 27969, 11585, 29692, 25172, 16819, 5906},  // rows 2 and 6
    {19266, 25172, 10426, 26722, 22654, 15137, 5315},  // rows 3 and 5
};

// Which table each row uses.
inline constexpr int kIdctRowTableOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};

// 32-bit rounding constant added to the even sums of each row. Row 0 enters
// every output of the column pass with weight 1, so its 65536 (32 << 11)
// also carries the rounding term of the final shift by 6.
inline constexpr int32_t kIdctRowRounding[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};

// Column-pass constants.
inline constexpr int16_t kIdctTg1 = 13036;   // tan(pi/16) * 65536
inline constexpr int16_t kIdctTg2 = 27146;   // tan(2pi/16) * 65536
inline constexpr int16_t kIdctTg3 = -21746;  // (tan(3pi/16) - 1) * 65536
inline constexpr int16_t kIdctCos4 = 23170;  // cos(pi/4) * 32768

// In-place transform of 64 coefficients in raster order (row r = vertical
// frequency r), 16-byte aligned. On return row r holds line r of samples.
void InverseDct8x8_c(int16_t* block);
// The transform fused with the writing of its samples: Add adds them to 8
// lines of 8 samples line_step bytes apart (d = clamp(d + y, 0, 255)), Store
// stores them with the bias of 128 (d = clamp(y + 128, 0, 255)). Both leave
// the block all zero.
void InverseDct8x8Add_c(int16_t* block, uint8_t* dst, ptrdiff_t line_step);
void InverseDct8x8Store_c(int16_t* block, uint8_t* dst, ptrdiff_t line_step);
#if defined(__SSE2__)
void InverseDct8x8_sse2(int16_t* block);
void InverseDct8x8Add_sse2(int16_t* block, uint8_t* dst, ptrdiff_t line_step);
void InverseDct8x8Store_sse2(int16_t* block, uint8_t* dst, ptrdiff_t line_step);
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
// Only on a processor with AVX2 (HaveAvx2()).
void InverseDct8x8_avx2(int16_t* block);
void InverseDct8x8Add_avx2(int16_t* block, uint8_t* dst, ptrdiff_t line_step);
void InverseDct8x8Store_avx2(int16_t* block, uint8_t* dst, ptrdiff_t line_step);
#endif

// The transform the decoder uses: the kernel table's choice.
inline void InverseDct8x8(int16_t* block) { g_idct_dsp->inverse_dct_8x8(block); }

#endif  // ZR_SLICE_IDCT_H
