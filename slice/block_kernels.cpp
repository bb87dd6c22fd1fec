// Block kernel: adding a residual block to the prediction with saturation.
// The plain scalar version, and the set-up of the kernel table.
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

// d = clamp(d + b, 0, 255)
void add_block_c(const int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    for (int y = 0; y < 8; ++y, dst += line_step)
        for (int x = 0; x < 8; ++x) dst[x] = ClampSample(dst[x] + block[8 * y + x]);
}

}  // namespace

void InitBlockDsp(BlockDsp* scalar, BlockDsp* vector, bool sse2) {
    scalar->add_block = add_block_c;
    *vector = *scalar;
#if defined(__SSE2__)
    if (sse2) InitBlockDspSse2(vector);
#else
    (void)sse2;
#endif
}

void InitBlockDspAvx2(BlockDsp* dsp) {
    (void)dsp;  // no AVX2 block kernel is faster than the SSE2 one yet
}
