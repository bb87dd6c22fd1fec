// Block kernels: clearing a coefficient block, adding a residual block to the
// prediction with saturation, storing an intra block with its bias of 128, and
// the coefficient sum of mismatch control. Plain scalar versions, and the
// set-up of the kernel table.
#include <string.h>

#include "slice/dsp.h"

#if defined(__SSE2__)
void InitBlockDspSse2(BlockDsp* dsp);  // slice/x86/block_kernels_sse2.cpp
#endif

namespace {

uint8_t ClampSample(int32_t x) {
    if (x < 0) return 0;
    if (x > 255) return 255;
    return static_cast<uint8_t>(x);
}

void clear_block_c(int16_t* block) {
    memset(block, 0, 64 * sizeof(int16_t));
}

// d = clamp(d + b, 0, 255)
void add_block_c(const int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    for (int y = 0; y < 8; ++y, dst += line_step)
        for (int x = 0; x < 8; ++x) dst[x] = ClampSample(dst[x] + block[8 * y + x]);
}

// d = clamp(b + 128, 0, 255)
void store_block_c(const int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    for (int y = 0; y < 8; ++y, dst += line_step)
        for (int x = 0; x < 8; ++x) dst[x] = ClampSample(block[8 * y + x] + 128);
}

// Sum of the 64 values modulo 2^16, as a signed 16-bit value.
int32_t mismatch_sum_c(const int16_t* block) {
    uint32_t sum = 0;
    for (int i = 0; i < 64; ++i) sum += static_cast<uint16_t>(block[i]);
    return static_cast<int16_t>(static_cast<uint16_t>(sum));
}

}  // namespace

void InitBlockDsp(BlockDsp* scalar, BlockDsp* vector, bool sse2) {
    scalar->clear_block = clear_block_c;
    scalar->add_block = add_block_c;
    scalar->store_block = store_block_c;
    scalar->mismatch_sum = mismatch_sum_c;
    *vector = *scalar;
#if defined(__SSE2__)
    if (sse2) InitBlockDspSse2(vector);
#else
    (void)sse2;
#endif
}

void InitBlockDspAvx2(BlockDsp* dsp) {
    (void)dsp;  // no AVX2 block kernel is faster than the SSE2 ones yet
}
