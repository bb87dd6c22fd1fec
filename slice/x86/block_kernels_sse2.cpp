// SSE2 block kernel: the same bits as the scalar version in
// slice/block_kernels.cpp. Coefficient blocks are 16-byte aligned; sample
// rows need not be.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "slice/dsp.h"
#include "slice/x86/opaque.h"

namespace {

// Two rows per step: widen the samples to 16 bits, add with signed saturation
// (d + b stays above -32768 because d >= 0, and a sum saturated at 32767 still
// packs to 255), then pack back with unsigned saturation to 0..255. GCC 12 at
// -O3 turns the saturating add of zero-extended samples into a plain add (it
// wrongly proves that no saturation can happen), which wraps for coefficients
// near 32767; behind OpaqueVector it must keep the saturating instruction.
void add_block_sse2(const int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i* b = reinterpret_cast<const __m128i*>(block);
    for (int y = 0; y < 8; y += 2, dst += 2 * line_step) {
        uint8_t* row0 = dst;
        uint8_t* row1 = dst + line_step;
        const __m128i d0 = OpaqueVector(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0)), zero));
        const __m128i d1 = OpaqueVector(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1)), zero));
        const __m128i s0 = _mm_adds_epi16(d0, _mm_load_si128(b + y));
        const __m128i s1 = _mm_adds_epi16(d1, _mm_load_si128(b + y + 1));
        const __m128i packed = _mm_packus_epi16(s0, s1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), packed);
        _mm_storeh_pi(reinterpret_cast<__m64*>(row1), _mm_castsi128_ps(packed));
    }
}

}  // namespace

void InitBlockDspSse2(BlockDsp* dsp) {
    dsp->add_block = add_block_sse2;
}

#endif  // __SSE2__
