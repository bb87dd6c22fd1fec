// SSE2 prediction kernels: one row of 16 samples is one 128-bit vector and
// every interpolation step one unsigned byte average (rounded up); 8-sample
// rows use the low 64 bits the same way. Sources are read unaligned; 16-sample
// destination rows are 16-byte aligned (the output planes are, and x, the line
// length and the line offsets are multiples of 16) and are written with
// aligned stores. Each kernel reads exactly the bytes its scalar twin reads.
#if defined(__SSE2__)

#include <emmintrin.h>

#include <utility>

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

// --- 4:2:0 areas: luma and both chroma planes in one call ------------------
// The luma row is one vector; the Cb and Cr rows of 8 samples share one
// vector, Cb in the low half and Cr in the high half, so both chroma areas
// cost what one does. The bytes read and written are those of the three
// plane kernels.

#if defined(ZR_EXACT_HALFPEL)
constexpr bool kCascade = false;
#else
constexpr bool kCascade = true;
#endif

struct LumaSource {
    const uint8_t* s;
    __m128i Load(ptrdiff_t offset) const { return Load16(s + offset); }
    void Next(ptrdiff_t step) { s += step; }
};
struct LumaDest {
    uint8_t* d;
    __m128i Load() const { return _mm_load_si128(reinterpret_cast<const __m128i*>(d)); }
    void Store(__m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(d), v); }
    void Next(ptrdiff_t step) { d += step; }
};
// Cr goes to and from the high half with one movhpd (no shuffle).
inline __m128i LoadPair(const uint8_t* low, const uint8_t* high) {
    const __m128d v = _mm_castsi128_pd(Load8(low));
    return _mm_castpd_si128(_mm_loadh_pd(v, reinterpret_cast<const double*>(high)));
}

struct ChromaSource {
    const uint8_t* cb;
    const uint8_t* cr;
    __m128i Load(ptrdiff_t offset) const { return LoadPair(cb + offset, cr + offset); }
    void Next(ptrdiff_t step) {
        cb += step;
        cr += step;
    }
};
struct ChromaDest {
    uint8_t* cb;
    uint8_t* cr;
    __m128i Load() const { return LoadPair(cb, cr); }
    void Store(__m128i v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), v);
        _mm_storeh_pd(reinterpret_cast<double*>(cr), _mm_castsi128_pd(v));
    }
    void Next(ptrdiff_t step) {
        cb += step;
        cr += step;
    }
};

// The interpolated value of the row at in, neighbour row n bytes below.
template <Half kind, class In>
inline __m128i RowValue(const In& in, ptrdiff_t n) {
    switch (kind) {
    case Half::kNone: return in.Load(0);
    case Half::kV: return _mm_avg_epu8(in.Load(0), in.Load(n));
    case Half::kH: return _mm_avg_epu8(in.Load(0), in.Load(1));
    case Half::kHV: return Avg4(in.Load(0), in.Load(1), in.Load(n), in.Load(n + 1));
    }
    return _mm_setzero_si128();
}

// The part of a vertical or cascaded 2-D value that one line contributes.
template <Half kind, class In>
inline __m128i LineValue(const In& in, ptrdiff_t offset) {
    if (kind == Half::kHV) return _mm_avg_epu8(in.Load(offset), in.Load(offset + 1));
    return in.Load(offset);
}

template <Half kind, bool average, class In, class Out>
inline void PredictRows(In in, Out out, int rows, ptrdiff_t n, ptrdiff_t step) {
    // When the neighbour row is the next row of the area, the lower line of
    // one row is the upper line of the next: its loads and its horizontal
    // average are kept (the cascade is an average of two line values).
    constexpr bool reuse = kind == Half::kV || (kind == Half::kHV && kCascade);
    if (reuse && n == step) {
        __m128i upper = LineValue<kind>(in, 0);
        for (int r = 0; r < rows; ++r, in.Next(step), out.Next(step)) {
            const __m128i lower = LineValue<kind>(in, n);
            __m128i v = _mm_avg_epu8(upper, lower);
            upper = lower;
            if (average) v = _mm_avg_epu8(v, out.Load());
            out.Store(v);
        }
        return;
    }
    for (int r = 0; r < rows; ++r, in.Next(step), out.Next(step)) {
        __m128i v = RowValue<kind>(in, n);
        if (average) v = _mm_avg_epu8(v, out.Load());
        out.Store(v);
    }
}

// Half kind of PredictKernel k (4 dx + 2 dy + average): k >> 1 in the order
// kNone, kV, kH, kHV.
constexpr Half KindOf(int kernel) { return static_cast<Half>(kernel >> 1); }

template <int index>
void Pred420_sse2(const uint8_t* const* src, uint8_t* const* dst, int rows, ptrdiff_t neighbour,
                  ptrdiff_t step) {
    constexpr bool average = (index & 1) != 0;
    PredictRows<KindOf(2 * (index >> 3)), average>(LumaSource{src[0]}, LumaDest{dst[0]}, rows,
                                                   neighbour, step);
    PredictRows<KindOf(index & 7), average>(ChromaSource{src[1], src[2]},
                                            ChromaDest{dst[1], dst[2]}, rows >> 1,
                                            neighbour >> 1, step >> 1);
}

template <int... index>
void FillPredict420(Predict420Fn* table, std::integer_sequence<int, index...>) {
    ((table[index] = Pred420_sse2<index>), ...);
}

}  // namespace

void InitPredict420Sse2(Predict420Fn* table) {
    FillPredict420(table, std::make_integer_sequence<int, kPredict420Count>());
}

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
