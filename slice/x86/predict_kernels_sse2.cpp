// SPDX-License-Identifier: BSD-2-Clause
// SSE2 prediction kernels: one row of 16 samples is one 128-bit vector and
// every interpolation step one unsigned byte average (rounded up), with a
// correction of the low bit for the exact 2-D value (Value2D); 8-sample rows
// use the low 64 bits the same way. Sources are read unaligned; 16-sample
// destination rows are 16-byte aligned (the output planes are, and x, the line
// length and the line offsets are multiples of 16) and are written with
// aligned stores. Each kernel reads exactly the bytes its scalar twin reads.
#if defined(__SSE2__)

#include <emmintrin.h>

#include <utility>

#include "slice/dsp.h"
#include "slice/opaque.h"

namespace {

inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load8(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// What one line contributes to a row's vertical or 2-D half-sample value:
// its samples, or (2-D) the average of each sample and its right neighbour,
// avg(a, b), with the pair's parity a ^ b (only bit 0 of each byte counts).
struct Line {
    __m128i value;
    __m128i parity;
};

// The 2-D half-sample value of an upper and a lower line (see
// slice/predict_kernels.cpp for the two rules). With x = avg(a, b) and
// y = avg(c, d), the cascade is avg(x, y), and the standard's
// (a + b + c + d + 2) >> 2 is avg(x, y) - ((x ^ y) & ((a ^ b) | (c ^ d)) & 1),
// all in bytes: a + b = 2x - ((a ^ b) & 1) and c + d likewise, so when both
// pair sums are even the exact value is (x + y + 1) >> 1 = avg(x, y), and
// otherwise it is (x + y) >> 1, avg(x, y) less the low bit of x + y.
template <HalfSampleRule rule>
inline __m128i Value2D(const Line& upper, const Line& lower) {
    const __m128i rounded = _mm_avg_epu8(upper.value, lower.value);
    if constexpr (rule == HalfSampleRule::kCascade) return rounded;
    const __m128i odd = _mm_or_si128(upper.parity, lower.parity);
    const __m128i carry = _mm_and_si128(_mm_xor_si128(upper.value, lower.value), odd);
    return _mm_sub_epi8(rounded, _mm_and_si128(carry, _mm_set1_epi8(1)));
}

// Source value of one row, by kind of interpolation.
enum class Half { kNone, kV, kH, kHV };

// A loaded value the optimiser must keep in a register (OpaqueVector). Both
// the average and the parity of a pair need the two loads, and GCC 12 would
// rather load each of them twice than copy a register for the destructive
// SSE2 forms.
inline __m128i InRegister(__m128i v) { return OpaqueVector(v); }

// The line at in + offset, as a row of kind uses it.
template <Half kind, class In>
inline Line LineAt(const In& in, ptrdiff_t offset) {
    if (kind != Half::kHV) {
        const __m128i a = in.Load(offset);
        return {a, a};
    }
    const __m128i a = InRegister(in.Load(offset)), b = InRegister(in.Load(offset + 1));
    return {_mm_avg_epu8(a, b), _mm_xor_si128(a, b)};
}

// The value of a row of kind from its upper and lower lines (vertical and
// 2-D kinds).
template <Half kind, HalfSampleRule rule>
inline __m128i Combine(const Line& upper, const Line& lower) {
    if (kind == Half::kHV) return Value2D<rule>(upper, lower);
    return _mm_avg_epu8(upper.value, lower.value);
}

// The interpolated value of the row at in, neighbour row n bytes below.
template <Half kind, HalfSampleRule rule, class In>
inline __m128i RowValue(const In& in, ptrdiff_t n) {
    switch (kind) {
    case Half::kNone: return in.Load(0);
    case Half::kH: return _mm_avg_epu8(in.Load(0), in.Load(1));
    case Half::kV:
    case Half::kHV: return Combine<kind, rule>(LineAt<kind>(in, 0), LineAt<kind>(in, n));
    }
    return _mm_setzero_si128();
}

// One plane's source rows of 16 or 8 samples.
struct Source16 {
    const uint8_t* s;
    __m128i Load(ptrdiff_t offset) const { return Load16(s + offset); }
    void Next(ptrdiff_t step) { s += step; }
};
struct Source8 {
    const uint8_t* s;
    __m128i Load(ptrdiff_t offset) const { return Load8(s + offset); }
};

template <Half kind, HalfSampleRule rule, bool average>
void Predict(const uint8_t* src, uint8_t* dst, int width, int rows, ptrdiff_t neighbour,
             ptrdiff_t step) {
    if (width == 16) {
        for (int r = 0; r < rows; ++r, src += step, dst += step) {
            __m128i v = RowValue<kind, rule>(Source16{src}, neighbour);
            __m128i* d = reinterpret_cast<__m128i*>(dst);
            if (average) v = _mm_avg_epu8(v, _mm_load_si128(d));
            _mm_store_si128(d, v);
        }
    } else {
        for (int r = 0; r < rows; ++r, src += step, dst += step) {
            __m128i v = RowValue<kind, rule>(Source8{src}, neighbour);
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

// kRows: the row count when the caller knows it (the loops are then
// unrolled whole), 0 when rows tells it.
template <Half kind, HalfSampleRule rule, bool average, int kRows, class In, class Out>
inline void PredictRows(In in, Out out, int rows, ptrdiff_t n, ptrdiff_t step) {
    if (kRows) rows = kRows;
    // When the neighbour row is the next row of the area, the lower line of
    // one row is the upper line of the next: its loads, its horizontal
    // average and its parity are kept.
    constexpr bool reuse = kind == Half::kV || kind == Half::kHV;
    if (reuse && n == step) {
        Line upper = LineAt<kind>(in, 0);
        for (int r = 0; r < rows; ++r, in.Next(step), out.Next(step)) {
            const Line lower = LineAt<kind>(in, n);
            __m128i v = Combine<kind, rule>(upper, lower);
            upper = lower;
            if (average) v = _mm_avg_epu8(v, out.Load());
            out.Store(v);
        }
        return;
    }
    for (int r = 0; r < rows; ++r, in.Next(step), out.Next(step)) {
        __m128i v = RowValue<kind, rule>(in, n);
        if (average) v = _mm_avg_epu8(v, out.Load());
        out.Store(v);
    }
}

// Half kind of PredictKernel k (4 dx + 2 dy + average): k >> 1 in the order
// kNone, kV, kH, kHV.
constexpr Half KindOf(int kernel) { return static_cast<Half>(kernel >> 1); }

template <int index, HalfSampleRule rule, int kRows>
inline void Pred420Rows(const uint8_t* const* src, uint8_t* const* dst, int rows,
                        ptrdiff_t neighbour, ptrdiff_t step) {
    constexpr bool average = (index & 1) != 0;
    PredictRows<KindOf(2 * (index >> 3)), rule, average, kRows>(Source16{src[0]}, LumaDest{dst[0]},
                                                                rows, neighbour, step);
    PredictRows<KindOf(index & 7), rule, average, kRows / 2>(ChromaSource{src[1], src[2]},
                                                             ChromaDest{dst[1], dst[2]}, rows >> 1,
                                                             neighbour >> 1, step >> 1);
}

// The decoder's areas have 16 or 8 rows: those counts get unrolled loops,
// which leave out the per-row count and branch.
template <int index, HalfSampleRule rule>
void Pred420_sse2(const uint8_t* const* src, uint8_t* const* dst, int rows, ptrdiff_t neighbour,
                  ptrdiff_t step) {
    if (rows == 16)
        Pred420Rows<index, rule, 16>(src, dst, rows, neighbour, step);
    else if (rows == 8)
        Pred420Rows<index, rule, 8>(src, dst, rows, neighbour, step);
    else
        Pred420Rows<index, rule, 0>(src, dst, rows, neighbour, step);
}

// The kernels without a 2-D value are the same function in both tables.
template <HalfSampleRule rule, int... index>
void FillPredict420(Predict420Fn* table, std::integer_sequence<int, index...>) {
    // clang-format off
    ((table[index] =
          Pred420_sse2<index, Predict420Has2D(index) ? rule : HalfSampleRule::kExact>),
     ...);
    // clang-format on
}

// The plane kernels: PredictKernel k is Predict of KindOf(k), averaging when
// k is odd; as for the 4:2:0 ones, only the 2-D kernels follow the rule.
constexpr HalfSampleRule RuleOf(int kernel, HalfSampleRule rule) {
    return KindOf(kernel) == Half::kHV ? rule : HalfSampleRule::kExact;
}
template <HalfSampleRule rule, int... k>
void FillPredict(PredictFn* table, std::integer_sequence<int, k...>) {
    ((table[k] = Predict<KindOf(k), RuleOf(k, rule), (k & 1) != 0>), ...);
}

template <HalfSampleRule rule>
void Fill(PredictDsp* table) {
    FillPredict<rule>(table->predict, std::make_integer_sequence<int, kPredKernelCount>());
    FillPredict420<rule>(table->predict_420, std::make_integer_sequence<int, kPredict420Count>());
}

}  // namespace

void FillPredictDspSse2(PredictDsp* table, HalfSampleRule rule) {
    if (rule == HalfSampleRule::kCascade)
        Fill<HalfSampleRule::kCascade>(table);
    else
        Fill<HalfSampleRule::kExact>(table);
}

#endif  // __SSE2__
