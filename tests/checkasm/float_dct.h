// SPDX-License-Identifier: BSD-2-Clause
// Double-precision 8x8 DCT pair (the orthonormal transform of ISO/IEC 13818-2
// Annex A), the yardstick for the integer inverse DCT. Blocks are 64 values in
// raster order, row = vertical frequency / line.
#ifndef ZR_TESTS_CHECKASM_FLOAT_DCT_H
#define ZR_TESTS_CHECKASM_FLOAT_DCT_H

#include <stdint.h>

namespace checkasm {

void ForwardDctDouble(const double* samples, double* coefficients);
void InverseDctDouble(const double* coefficients, double* samples);

// Nearest integer, halves rounded up.
int RoundToInt(double x);

// A block a decoder could meet: random residuals of a random amplitude,
// forward transformed, quantised with a random step and kept in -2048..2047.
void MakeRealisticBlock(int16_t* block);

}  // namespace checkasm

#endif  // ZR_TESTS_CHECKASM_FLOAT_DCT_H
