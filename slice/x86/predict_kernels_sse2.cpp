// SSE2 prediction kernels: one row of 16 samples is one 128-bit vector and
// every interpolation step one unsigned byte average (rounded up); 8-sample
// rows use the low 64 bits the same way. Sources are read unaligned; 16-sample
// destination rows are 16-byte aligned (the output planes are, and x, the line
// length and the line offsets are multiples of 16) and are written with
// aligned stores. Each kernel reads exactly the bytes its scalar twin reads.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "slice/dsp.h"

namespace {

inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// The 2-D half-sample value of the rows a, b (one line, offset by one sample)
// and c, d (the line below); see the scalar kernels for the cascade.
inline __m128i Avg4(__m128i a, __m128i b, __m128i c, __m128i d) {
#if defined(ZR_EXACT_HALFPEL)
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    lo = _mm_add_epi16(lo, _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero)));
    __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    hi = _mm_add_epi16(hi, _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero)));
    lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
    return _mm_packus_epi16(lo, hi);
#else
    return _mm_avg_epu8(_mm_avg_epu8(a, b), _mm_avg_epu8(c, d));
#endif
}

// Source value of one row, by kind of interpolation.
enum class Half { kNone, kV, kH, kHV };

template <Half kind, typename Load>
inline __m128i SourceRow(const uint8_t* s, ptrdiff_t neighbour, Load load) {
    switch (kind) {
    case Half::kNone: return load(s);
    case Half::kV: return _mm_avg_epu8(load(s), load(s + neighbour));
    case Half::kH: return _mm_avg_epu8(load(s), load(s + 1));
    case Half::kHV:
        return Avg4(load(s), load(s + 1), load(s + neighbour), load(s + neighbour + 1));
    }
    return _mm_setzero_si128();
}

template <Half kind, bool average>
void Predict(const uint8_t* src, uint8_t* dst, int width, int rows, ptrdiff_t neighbour,
             ptrdiff_t step) {
    if (width == 16) {
        for (int r = 0; r < rows; ++r, src += step, dst += step) {
            __m128i v = SourceRow<kind>(src, neighbour, Load16);
            __m128i* d = reinterpret_cast<__m128i*>(dst);
            if (average) v = _mm_avg_epu8(v, _mm_load_si128(d));
            _mm_store_si128(d, v);
        }
    } else {
        for (int r = 0; r < rows; ++r, src += step, dst += step) {
            __m128i v = SourceRow<kind>(src, neighbour, Load8);
            __m128i* d = reinterpret_cast<__m128i*>(dst);
            if (average) v = _mm_avg_epu8(v, _mm_loadl_epi64(d));
            _mm_storel_epi64(d, v);
        }
    }
}

}  // namespace

void PredCopy_sse2(const uint8_t* src, uint8_t* dst, int width, int rows, ptrdiff_t neighbour,
                   ptrdiff_t step) {
    Predict<Half::kNone, false>(src, dst, width, rows, neighbour, step);
}
void PredCopyAvg_sse2(const uint8_t* src, uint8_t* dst, int width, int rows,
                      ptrdiff_t neighbour, ptrdiff_t step) {
    Predict<Half::kNone, true>(src, dst, width, rows, neighbour, step);
}
void PredHalfV_sse2(const uint8_t* src, uint8_t* dst, int width, int rows, ptrdiff_t neighbour,
                    ptrdiff_t step) {
    Predict<Half::kV, false>(src, dst, width, rows, neighbour, step);
}
void PredHalfVAvg_sse2(const uint8_t* src, uint8_t* dst, int width, int rows,
                       ptrdiff_t neighbour, ptrdiff_t step) {
    Predict<Half::kV, true>(src, dst, width, rows, neighbour, step);
}
void PredHalfH_sse2(const uint8_t* src, uint8_t* dst, int width, int rows, ptrdiff_t neighbour,
                    ptrdiff_t step) {
    Predict<Half::kH, false>(src, dst, width, rows, neighbour, step);
}
void PredHalfHAvg_sse2(const uint8_t* src, uint8_t* dst, int width, int rows,
                       ptrdiff_t neighbour, ptrdiff_t step) {
    Predict<Half::kH, true>(src, dst, width, rows, neighbour, step);
}
void PredHalfHV_sse2(const uint8_t* src, uint8_t* dst, int width, int rows,
                     ptrdiff_t neighbour, ptrdiff_t step) {
    Predict<Half::kHV, false>(src, dst, width, rows, neighbour, step);
}
void PredHalfHVAvg_sse2(const uint8_t* src, uint8_t* dst, int width, int rows,
                        ptrdiff_t neighbour, ptrdiff_t step) {
    Predict<Half::kHV, true>(src, dst, width, rows, neighbour, step);
}

#endif  // __SSE2__
