// SPDX-License-Identifier: BSD-2-Clause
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

namespace {

#if defined(ZR_CASCADE_HALFPEL)
constexpr HalfSampleRule kBuildRule = HalfSampleRule::kCascade;
#else
constexpr HalfSampleRule kBuildRule = HalfSampleRule::kExact;
#endif

inline uint8_t Avg(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// The 2-D half-sample value of a, b (one row) and c, d (the row below).
template <HalfSampleRule rule>
inline uint8_t Avg4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    if constexpr (rule == HalfSampleRule::kCascade) return Avg(Avg(a, b), Avg(c, d));
    return static_cast<uint8_t>((a + b + c + d + 2) >> 2);
}

// The value kernel k forms at column i of a row, before any average with
// the destination: k >> 1 picks the whole-sample copy, the vertical, the
// horizontal or the 2-D half-sample value.
template <int k, HalfSampleRule rule>
inline uint8_t PredictionSample(const uint8_t* src, int i, ptrdiff_t neighbour) {
    if constexpr (k >> 1 == kPredCopy >> 1)
        return src[i];
    else if constexpr (k >> 1 == kPredHalfV >> 1)
        return Avg(src[i], src[i + neighbour]);
    else if constexpr (k >> 1 == kPredHalfH >> 1)
        return Avg(src[i], src[i + 1]);
    else
        return Avg4<rule>(src[i], src[i + 1], src[i + neighbour], src[i + neighbour + 1]);
}

// PredictKernel k; the odd ones average the value into the destination, as
// ISO/IEC 13818-2 combines two predictions.
template <int k, HalfSampleRule rule>
void Pred_c(const uint8_t* src, uint8_t* dst, int width, int rows, ptrdiff_t neighbour,
            ptrdiff_t step) {
    for (int r = 0; r < rows; ++r, src += step, dst += step) {
        for (int i = 0; i < width; ++i) {
            const uint8_t value = PredictionSample<k, rule>(src, i, neighbour);
            dst[i] = (k & 1) ? Avg(value, dst[i]) : value;
        }
    }
}

constexpr HalfSampleRule kExact = HalfSampleRule::kExact;

// Only the 2-D kernels depend on the rule.
template <HalfSampleRule rule>
constexpr PredictFn kScalarKernels[kPredKernelCount] = {
    Pred_c<kPredCopy, kExact>,     Pred_c<kPredCopyAvg, kExact>, Pred_c<kPredHalfV, kExact>,
    Pred_c<kPredHalfVAvg, kExact>, Pred_c<kPredHalfH, kExact>,   Pred_c<kPredHalfHAvg, kExact>,
    Pred_c<kPredHalfHV, rule>,     Pred_c<kPredHalfHVAvg, rule>,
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

void InitPredictDsp(PredictDsp* dsp, uint32_t cpu_flags, HalfSampleRule rule) {
    if (rule == HalfSampleRule::kCascade)
        FillScalar<HalfSampleRule::kCascade>(dsp);
    else
        FillScalar<HalfSampleRule::kExact>(dsp);
    InitPredictDspX86(dsp, cpu_flags, rule);
}

void InitPredictDsp(PredictDsp* dsp, uint32_t cpu_flags) {
    InitPredictDsp(dsp, cpu_flags, kBuildRule);
}
