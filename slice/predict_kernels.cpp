// Plain scalar prediction kernels and the set-up of the prediction kernel
// table.
//
// Every half-sample value is built from byte averages rounded up,
// avg(a, b) = (a + b + 1) >> 1, which is one vector instruction on 16 samples.
// The 2-D half-sample value is the cascade avg(avg(a, b), avg(c, d)); it can
// exceed ISO/IEC 13818-2's (a + b + c + d + 2) >> 2 by one (0, 1, 0, 0 gives 1
// instead of 0). Builds with ZR_EXACT_HALFPEL use the standard's formula
// instead, a test-only switch that lets the remaining differences to another
// decoder be attributed; the product always uses the cascade.
#include <utility>

#include "slice/dsp.h"

#if defined(__SSE2__)
void PredCopy_sse2(const uint8_t*, uint8_t*, int, int, ptrdiff_t, ptrdiff_t);
void PredCopyAvg_sse2(const uint8_t*, uint8_t*, int, int, ptrdiff_t, ptrdiff_t);
void PredHalfV_sse2(const uint8_t*, uint8_t*, int, int, ptrdiff_t, ptrdiff_t);
void PredHalfVAvg_sse2(const uint8_t*, uint8_t*, int, int, ptrdiff_t, ptrdiff_t);
void PredHalfH_sse2(const uint8_t*, uint8_t*, int, int, ptrdiff_t, ptrdiff_t);
void PredHalfHAvg_sse2(const uint8_t*, uint8_t*, int, int, ptrdiff_t, ptrdiff_t);
void PredHalfHV_sse2(const uint8_t*, uint8_t*, int, int, ptrdiff_t, ptrdiff_t);
void PredHalfHVAvg_sse2(const uint8_t*, uint8_t*, int, int, ptrdiff_t, ptrdiff_t);
void InitPredict420Sse2(Predict420Fn* table);  // slice/x86/predict_kernels_sse2.cpp
#endif

namespace {

inline uint8_t Avg(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

// The 2-D half-sample value of a, b (one row) and c, d (the row below).
inline uint8_t Avg4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
#if defined(ZR_EXACT_HALFPEL)
    return static_cast<uint8_t>((a + b + c + d + 2) >> 2);
#else
    return Avg(Avg(a, b), Avg(c, d));
#endif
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

void PredHalfHV_c(const uint8_t* src, uint8_t* dst, int width, int rows,
                  ptrdiff_t neighbour, ptrdiff_t step) {
    for (int r = 0; r < rows; ++r, src += step, dst += step) {
        const uint8_t* below = src + neighbour;
        for (int i = 0; i < width; ++i)
            dst[i] = Avg4(src[i], src[i + 1], below[i], below[i + 1]);
    }
}

void PredHalfHVAvg_c(const uint8_t* src, uint8_t* dst, int width, int rows,
                     ptrdiff_t neighbour, ptrdiff_t step) {
    for (int r = 0; r < rows; ++r, src += step, dst += step) {
        const uint8_t* below = src + neighbour;
        for (int i = 0; i < width; ++i)
            dst[i] = Avg(Avg4(src[i], src[i + 1], below[i], below[i + 1]), dst[i]);
    }
}

constexpr PredictFn kScalarKernels[kPredKernelCount] = {
    PredCopy_c,  PredCopyAvg_c,  PredHalfV_c,  PredHalfVAvg_c,
    PredHalfH_c, PredHalfHAvg_c, PredHalfHV_c, PredHalfHVAvg_c,
};

// The 4:2:0 kernel of Predict420Index(luma, chroma) = index: the three plane
// kernels one after the other.
template <int index>
void Pred420_c(const uint8_t* const* src, uint8_t* const* dst, int rows, ptrdiff_t neighbour,
               ptrdiff_t step) {
    constexpr PredictFn luma = kScalarKernels[2 * (index >> 3) + (index & 1)];
    constexpr PredictFn chroma = kScalarKernels[index & 7];
    luma(src[0], dst[0], 16, rows, neighbour, step);
    chroma(src[1], dst[1], 8, rows >> 1, neighbour >> 1, step >> 1);
    chroma(src[2], dst[2], 8, rows >> 1, neighbour >> 1, step >> 1);
}

template <int... index>
void FillPredict420(Predict420Fn* table, std::integer_sequence<int, index...>) {
    ((table[index] = Pred420_c<index>), ...);
}

}  // namespace

void InitPredictDsp(PredictDsp* scalar, PredictDsp* vector, bool sse2) {
    PredictFn* c = scalar->predict;
    c[kPredCopy] = PredCopy_c;
    c[kPredCopyAvg] = PredCopyAvg_c;
    c[kPredHalfV] = PredHalfV_c;
    c[kPredHalfVAvg] = PredHalfVAvg_c;
    c[kPredHalfH] = PredHalfH_c;
    c[kPredHalfHAvg] = PredHalfHAvg_c;
    c[kPredHalfHV] = PredHalfHV_c;
    c[kPredHalfHVAvg] = PredHalfHVAvg_c;
    FillPredict420(scalar->predict_420, std::make_integer_sequence<int, kPredict420Count>());
    *vector = *scalar;
#if defined(__SSE2__)
    if (sse2) {
        PredictFn* v = vector->predict;
        v[kPredCopy] = PredCopy_sse2;
        v[kPredCopyAvg] = PredCopyAvg_sse2;
        v[kPredHalfV] = PredHalfV_sse2;
        v[kPredHalfVAvg] = PredHalfVAvg_sse2;
        v[kPredHalfH] = PredHalfH_sse2;
        v[kPredHalfHAvg] = PredHalfHAvg_sse2;
        v[kPredHalfHV] = PredHalfHV_sse2;
        v[kPredHalfHVAvg] = PredHalfHVAvg_sse2;
        InitPredict420Sse2(vector->predict_420);
    }
#else
    (void)sse2;
#endif
}
