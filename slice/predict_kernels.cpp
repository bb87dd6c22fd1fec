// Plain scalar prediction kernels and the set-up of the prediction kernel
// table.
//
// Every half-sample value is built from byte averages rounded up,
// avg(a, b) = (a + b + 1) >> 1, except the 2-D one (half a sample right and
// half a line down), whose rounding is a HalfSampleRule. The decoder uses
// ISO/IEC 13818-2's (a + b + c + d + 2) >> 2, with which encoders reconstruct
// their references: a prediction that differs from theirs drifts until the
// next intra picture. Builds with -DZR_CASCADE_HALFPEL=ON use the cascade
// avg(avg(a, b), avg(c, d)) instead, one more in some cases (0, 1 over 0, 0
// gives 1 instead of 0), for a host that needs output identical to a decoder
// built on that cascade. Both forms are compiled into every build, so that
// both are tested and benchmarked; the set-up below is the one place that
// picks the build's.
#include <utility>

#include "slice/dsp.h"

#if defined(__SSE2__)
// slice/x86/predict_kernels_sse2.cpp: replaces every entry of the table.
void InitPredictDspSse2(PredictDsp* table, HalfSampleRule rule);
#endif

namespace {

#if defined(ZR_CASCADE_HALFPEL)
constexpr HalfSampleRule kBuildRule = HalfSampleRule::kCascade;
#else
constexpr HalfSampleRule kBuildRule = HalfSampleRule::kExact;
#endif

inline uint8_t Avg(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

// The 2-D half-sample value of a, b (one row) and c, d (the row below).
template <HalfSampleRule rule>
inline uint8_t Avg4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    if constexpr (rule == HalfSampleRule::kCascade) return Avg(Avg(a, b), Avg(c, d));
    return static_cast<uint8_t>((a + b + c + d + 2) >> 2);
}

void PredCopy_c(const uint8_t* src, uint8_t* dst, int width, int rows, ptrdiff_t,
                ptrdiff_t step) {
    for (int r = 0; r < rows; ++r, src += step, dst += step)
        for (int i = 0; i < width; ++i) dst[i] = src[i];
}

void PredCopyAvg_c(const uint8_t* src, uint8_t* dst, int width, int rows, ptrdiff_t,
                   ptrdiff_t step) {
    for (int r = 0; r < rows; ++r, src += step, dst += step)
        for (int i = 0; i < width; ++i) dst[i] = Avg(src[i], dst[i]);
}

void PredHalfV_c(const uint8_t* src, uint8_t* dst, int width, int rows,
                 ptrdiff_t neighbour, ptrdiff_t step) {
    for (int r = 0; r < rows; ++r, src += step, dst += step)
        for (int i = 0; i < width; ++i) dst[i] = Avg(src[i], src[i + neighbour]);
}

void PredHalfVAvg_c(const uint8_t* src, uint8_t* dst, int width, int rows,
                    ptrdiff_t neighbour, ptrdiff_t step) {
    for (int r = 0; r < rows; ++r, src += step, dst += step)
        for (int i = 0; i < width; ++i)
            dst[i] = Avg(Avg(src[i], src[i + neighbour]), dst[i]);
}

void PredHalfH_c(const uint8_t* src, uint8_t* dst, int width, int rows, ptrdiff_t,
                 ptrdiff_t step) {
    for (int r = 0; r < rows; ++r, src += step, dst += step)
        for (int i = 0; i < width; ++i) dst[i] = Avg(src[i], src[i + 1]);
}

void PredHalfHAvg_c(const uint8_t* src, uint8_t* dst, int width, int rows, ptrdiff_t,
                    ptrdiff_t step) {
    for (int r = 0; r < rows; ++r, src += step, dst += step)
        for (int i = 0; i < width; ++i) dst[i] = Avg(Avg(src[i], src[i + 1]), dst[i]);
}

template <HalfSampleRule rule>
void PredHalfHV_c(const uint8_t* src, uint8_t* dst, int width, int rows,
                  ptrdiff_t neighbour, ptrdiff_t step) {
    for (int r = 0; r < rows; ++r, src += step, dst += step) {
        const uint8_t* below = src + neighbour;
        for (int i = 0; i < width; ++i)
            dst[i] = Avg4<rule>(src[i], src[i + 1], below[i], below[i + 1]);
    }
}

// The bidirectional average of the rounded 2-D value and the destination, as
// ISO/IEC 13818-2 combines two predictions.
template <HalfSampleRule rule>
void PredHalfHVAvg_c(const uint8_t* src, uint8_t* dst, int width, int rows,
                     ptrdiff_t neighbour, ptrdiff_t step) {
    for (int r = 0; r < rows; ++r, src += step, dst += step) {
        const uint8_t* below = src + neighbour;
        for (int i = 0; i < width; ++i)
            dst[i] = Avg(Avg4<rule>(src[i], src[i + 1], below[i], below[i + 1]), dst[i]);
    }
}

template <HalfSampleRule rule>
constexpr PredictFn kScalarKernels[kPredKernelCount] = {
    PredCopy_c,         PredCopyAvg_c,         PredHalfV_c, PredHalfVAvg_c, PredHalfH_c,
    PredHalfHAvg_c,     PredHalfHV_c<rule>,    PredHalfHVAvg_c<rule>,
};

// The 4:2:0 kernel of Predict420Index(luma, chroma) = index: the three plane
// kernels one after the other.
template <int index, HalfSampleRule rule>
void Pred420_c(const uint8_t* const* src, uint8_t* const* dst, int rows, ptrdiff_t neighbour,
               ptrdiff_t step) {
    constexpr PredictFn luma = kScalarKernels<rule>[2 * (index >> 3) + (index & 1)];
    constexpr PredictFn chroma = kScalarKernels<rule>[index & 7];
    luma(src[0], dst[0], 16, rows, neighbour, step);
    chroma(src[1], dst[1], 8, rows >> 1, neighbour >> 1, step >> 1);
    chroma(src[2], dst[2], 8, rows >> 1, neighbour >> 1, step >> 1);
}

// The kernels without a 2-D value are the same function in both tables.
template <HalfSampleRule rule, int... index>
void FillPredict420(Predict420Fn* table, std::integer_sequence<int, index...>) {
    // clang-format off
    ((table[index] = Pred420_c<index, Predict420Has2D(index) ? rule : HalfSampleRule::kExact>),
     ...);
    // clang-format on
}

template <HalfSampleRule rule>
void FillScalar(PredictDsp* table) {
    for (int k = 0; k < kPredKernelCount; ++k) table->predict[k] = kScalarKernels<rule>[k];
    FillPredict420<rule>(table->predict_420, std::make_integer_sequence<int, kPredict420Count>());
}

}  // namespace

void InitPredictDsp(PredictDsp* scalar, PredictDsp* vector, bool sse2, HalfSampleRule rule) {
    if (rule == HalfSampleRule::kCascade)
        FillScalar<HalfSampleRule::kCascade>(scalar);
    else
        FillScalar<HalfSampleRule::kExact>(scalar);
    *vector = *scalar;
#if defined(__SSE2__)
    if (sse2) InitPredictDspSse2(vector, rule);
#else
    (void)sse2;
#endif
}

void InitPredictDsp(PredictDsp* scalar, PredictDsp* vector, bool sse2) {
    InitPredictDsp(scalar, vector, sse2, kBuildRule);
}
