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
    }
#else
    (void)sse2;
#endif
}
