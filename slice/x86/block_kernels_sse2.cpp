// SSE2 block kernels: the same bits as the scalar versions in
// slice/block_kernels.cpp. Coefficient blocks are 16-byte aligned; sample
// rows need not be.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "slice/dsp.h"

namespace {

// Eight aligned stores, written out: as a loop the compiler turns them into
// a string store (rep stos) whose start-up costs several times the stores.
void clear_block_sse2(int16_t* block) {
    const __m128i zero = _mm_setzero_si128();
    __m128i* b = reinterpret_cast<__m128i*>(block);
    _mm_store_si128(b + 0, zero);
    _mm_store_si128(b + 1, zero);
    _mm_store_si128(b + 2, zero);
    _mm_store_si128(b + 3, zero);
    _mm_store_si128(b + 4, zero);
    _mm_store_si128(b + 5, zero);
    _mm_store_si128(b + 6, zero);
    _mm_store_si128(b + 7, zero);
}

// Hides a value's origin from the optimiser. GCC 12 at -O3 turns the
// saturating add of zero-extended samples below into a plain add (it wrongly
// proves that no saturation can happen), which wraps for coefficients near
// 32767; behind this barrier it must keep the saturating instruction.
static inline __m128i Opaque(__m128i v) {
#if defined(__GNUC__)
    __asm__("" : "+x"(v));
#endif
    return v;
}

// Two rows per step: widen the samples to 16 bits, add with signed saturation
// (d + b stays above -32768 because d >= 0, and a sum saturated at 32767 still
// packs to 255), then pack back with unsigned saturation to 0..255.
void add_block_sse2(const int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i* b = reinterpret_cast<const __m128i*>(block);
    for (int y = 0; y < 8; y += 2, dst += 2 * line_step) {
        uint8_t* row0 = dst;
        uint8_t* row1 = dst + line_step;
        const __m128i d0 = Opaque(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0)), zero));
        const __m128i d1 = Opaque(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1)), zero));
        const __m128i s0 = _mm_adds_epi16(d0, _mm_load_si128(b + y));
        const __m128i s1 = _mm_adds_epi16(d1, _mm_load_si128(b + y + 1));
        const __m128i packed = _mm_packus_epi16(s0, s1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), packed);
        _mm_storeh_pi(reinterpret_cast<__m64*>(row1), _mm_castsi128_ps(packed));
    }
}

void store_block_sse2(const int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i* b = reinterpret_cast<const __m128i*>(block);
    for (int y = 0; y < 8; y += 2, dst += 2 * line_step) {
        const __m128i s0 = _mm_adds_epi16(_mm_load_si128(b + y), bias);
        const __m128i s1 = _mm_adds_epi16(_mm_load_si128(b + y + 1), bias);
        const __m128i packed = _mm_packus_epi16(s0, s1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), packed);
        _mm_storeh_pi(reinterpret_cast<__m64*>(dst + line_step), _mm_castsi128_ps(packed));
    }
}

// Eight 16-bit lanes with wrap-around, folded into lane 0.
int32_t mismatch_sum_sse2(const int16_t* block) {
    const __m128i* b = reinterpret_cast<const __m128i*>(block);
    __m128i sum = _mm_add_epi16(_mm_load_si128(b + 0), _mm_load_si128(b + 1));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_load_si128(b + 2), _mm_load_si128(b + 3)));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_load_si128(b + 4), _mm_load_si128(b + 5)));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_load_si128(b + 6), _mm_load_si128(b + 7)));
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 4));
    sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 2));
    return static_cast<int16_t>(_mm_cvtsi128_si32(sum) & 0xFFFF);
}

}  // namespace

void InitBlockDspSse2(BlockDsp* dsp) {
    dsp->clear_block = clear_block_sse2;
    dsp->add_block = add_block_sse2;
    dsp->store_block = store_block_sse2;
    dsp->mismatch_sum = mismatch_sum_sse2;
}

#endif  // __SSE2__
