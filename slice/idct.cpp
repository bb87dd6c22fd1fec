// SPDX-License-Identifier: BSD-2-Clause
// Plain scalar inverse DCT, written step by step as the vector version computes
// it, and the set-up of the inverse DCT kernel table.
#include "slice/idct.h"

namespace {

// sat16(x): clamp to the signed 16-bit range.
int16_t Sat16(int32_t x) {
    if (x < -32768) return -32768;
    if (x > 32767) return 32767;
    return static_cast<int16_t>(x);
}

// adds / subs: 16-bit addition and subtraction with saturation.
int16_t Adds(int16_t a, int16_t b) { return Sat16(int32_t{a} + b); }
int16_t Subs(int16_t a, int16_t b) { return Sat16(int32_t{a} - b); }

// mulhi: upper 16 bits of the exact signed 32-bit product (floor of a*b/65536).
int16_t MulHi(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b) >> 16); }

// The row pass sums 32-bit products in 32-bit lanes that wrap around. With
// coefficients in -2048..2047 no sum comes near the limit, but the kernel
// accepts any 16-bit input, so the sums are taken modulo 2^32 (unsigned) to
// match the vector lanes without signed overflow.
uint32_t Mul(int16_t c, int16_t x) { return static_cast<uint32_t>(int32_t{c} * x); }

// sat16(sum >> 11) of a wrapped 32-bit sum.
int16_t Descale11(uint32_t sum) { return Sat16(static_cast<int32_t>(sum) >> 11); }

void RowPass(int16_t* x, const IdctRowConstants& t, int32_t rounding) {
    const uint32_t r = static_cast<uint32_t>(rounding);
    // Even part.
    const uint32_t a0 = Mul(t.c4, x[0]) + Mul(t.c2, x[2]) + Mul(t.c4, x[4]) + Mul(t.c6, x[6]) + r;
    const uint32_t a1 = Mul(t.c4, x[0]) + Mul(t.c6, x[2]) - Mul(t.c4, x[4]) - Mul(t.c2, x[6]) + r;
    const uint32_t a2 = Mul(t.c4, x[0]) - Mul(t.c6, x[2]) - Mul(t.c4, x[4]) + Mul(t.c2, x[6]) + r;
    const uint32_t a3 = Mul(t.c4, x[0]) - Mul(t.c2, x[2]) + Mul(t.c4, x[4]) - Mul(t.c6, x[6]) + r;
    // Odd part.
    const uint32_t b0 = Mul(t.c1, x[1]) + Mul(t.c3, x[3]) + Mul(t.c5, x[5]) + Mul(t.c7, x[7]);
    const uint32_t b1 = Mul(t.c3, x[1]) - Mul(t.c7, x[3]) - Mul(t.c1, x[5]) - Mul(t.c5, x[7]);
    const uint32_t b2 = Mul(t.c5, x[1]) - Mul(t.c1, x[3]) + Mul(t.c7, x[5]) + Mul(t.c3, x[7]);
    const uint32_t b3 = Mul(t.c7, x[1]) - Mul(t.c5, x[3]) + Mul(t.c3, x[5]) - Mul(t.c1, x[7]);
    // Outputs.
    x[0] = Descale11(a0 + b0);
    x[7] = Descale11(a0 - b0);
    x[1] = Descale11(a1 + b1);
    x[6] = Descale11(a1 - b1);
    x[2] = Descale11(a2 + b2);
    x[5] = Descale11(a2 - b2);
    x[3] = Descale11(a3 + b3);
    x[4] = Descale11(a3 - b3);
}

// One column (stride 8) of the column pass; R0..R7 are the row-pass results.
void ColumnPass(int16_t* col) {
    const int16_t R0 = col[0 * 8], R1 = col[1 * 8], R2 = col[2 * 8], R3 = col[3 * 8];
    const int16_t R4 = col[4 * 8], R5 = col[5 * 8], R6 = col[6 * 8], R7 = col[7 * 8];

    const int16_t t0 = Adds(R0, R4);
    const int16_t t1 = Subs(R0, R4);

    const int16_t p26 = Adds(MulHi(R6, kIdctTg2), R2);
    const int16_t m26 = Subs(MulHi(R2, kIdctTg2), R6);

    const int16_t a0 = Adds(t0, p26);
    const int16_t a3 = Subs(t0, p26);
    const int16_t a1 = Adds(t1, m26);
    const int16_t a2 = Subs(t1, m26);

    const int16_t q1 = Adds(MulHi(R7, kIdctTg1), R1);
    const int16_t q0 = Subs(MulHi(R1, kIdctTg1), R7);

    const int16_t u = Subs(Adds(MulHi(R3, kIdctTg3), R3), R5);
    const int16_t v = Adds(Adds(MulHi(R5, kIdctTg3), R5), R3);

    const int16_t b0 = Adds(q1, v);
    const int16_t b3 = Subs(q0, u);
    const int16_t s = Subs(q1, v);
    const int16_t t = Adds(q0, u);

    const int16_t h1 = MulHi(Adds(s, t), kIdctCos4);
    const int16_t b1 = Adds(h1, h1);
    const int16_t h2 = MulHi(Subs(s, t), kIdctCos4);
    const int16_t b2 = Adds(h2, h2);

    col[0 * 8] = static_cast<int16_t>(Adds(a0, b0) >> 6);
    col[7 * 8] = static_cast<int16_t>(Subs(a0, b0) >> 6);
    col[1 * 8] = static_cast<int16_t>(Adds(a1, b1) >> 6);
    col[6 * 8] = static_cast<int16_t>(Subs(a1, b1) >> 6);
    col[2 * 8] = static_cast<int16_t>(Adds(a2, b2) >> 6);
    col[5 * 8] = static_cast<int16_t>(Subs(a2, b2) >> 6);
    col[3 * 8] = static_cast<int16_t>(Adds(a3, b3) >> 6);
    col[4 * 8] = static_cast<int16_t>(Subs(a3, b3) >> 6);
}

}  // namespace

void InverseDct8x8_c(int16_t* block) {
    for (int row = 0; row < 8; ++row)
        RowPass(block + 8 * row, kIdctRowTables[kIdctRowTableOfRow[row]], kIdctRowRounding[row]);
    for (int column = 0; column < 8; ++column) ColumnPass(block + column);
}

namespace {

uint8_t ClampSample(int32_t x) {
    if (x < 0) return 0;
    if (x > 255) return 255;
    return static_cast<uint8_t>(x);
}

}  // namespace

void InverseDct8x8Add_c(int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    InverseDct8x8_c(block);
    for (int y = 0; y < 8; ++y, dst += line_step)
        for (int x = 0; x < 8; ++x) dst[x] = ClampSample(dst[x] + block[8 * y + x]);
    ClearBlock(block);
}

void InverseDct8x8Store_c(int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    InverseDct8x8_c(block);
    for (int y = 0; y < 8; ++y, dst += line_step)
        for (int x = 0; x < 8; ++x) dst[x] = ClampSample(block[8 * y + x] + 128);
    ClearBlock(block);
}

void InitIdctDsp(IdctDsp* dsp, uint32_t cpu_flags) {
    dsp->inverse_dct_8x8 = InverseDct8x8_c;
    dsp->inverse_dct_add = InverseDct8x8Add_c;
    dsp->inverse_dct_store = InverseDct8x8Store_c;
    InitIdctDspX86(dsp, cpu_flags);
}
