// SPDX-License-Identifier: BSD-2-Clause
#include "slice/dsp.h"

#include <cassert>

// 32-bit x86 has SSE2 only when the build asks for it (-msse2): without it
// __SSE2__ is not defined, every vector kernel drops out of the build and the
// module decodes with the scalar ones alone, at a fraction of the speed. A
// scalar-only build says so with ZR_FORCE_SCALAR.
#if defined(__i386__) && !defined(__SSE2__) && !defined(ZR_FORCE_SCALAR)
#error \
    "32-bit x86 without SSE2: build with -msse2, or define ZR_FORCE_SCALAR for scalar kernels only"
#endif

namespace {
// Scalar, SSE2 and AVX2 tables of each family; the AVX2 table starts as a
// copy of the SSE2 one, so that it holds the best kernel of every entry.
// Prediction has no AVX2 kernels yet.
IdctDsp idct_scalar, idct_vector, idct_avx2;
PredictDsp predict_scalar, predict_vector;
StartCodeDsp start_code_scalar, start_code_vector, start_code_avx2;
bool initialised = false;

// Whether every entry of a family's table holds a kernel.
[[maybe_unused]] bool Filled(const IdctDsp& t) {
    return t.inverse_dct_8x8 && t.inverse_dct_add && t.inverse_dct_store;
}
[[maybe_unused]] bool Filled(const PredictDsp& t) {
    for (PredictFn f : t.predict)
        if (!f) return false;
    for (Predict420Fn f : t.predict_420)
        if (!f) return false;
    return true;
}
[[maybe_unused]] bool Filled(const StartCodeDsp& t) { return t.find_start_code_prefix; }
}  // namespace

const IdctDsp* g_idct_dsp = nullptr;
const PredictDsp* g_predict_dsp = nullptr;
const StartCodeDsp* g_start_code_dsp = nullptr;

bool HaveSse2() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && !defined(ZR_FORCE_SCALAR)
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

bool HaveAvx2() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && !defined(ZR_FORCE_SCALAR)
    // The check includes the operating system's support of the 256-bit state.
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

void InitDsp() {
    if (initialised) return;
    const bool sse2 = HaveSse2();
    InitIdctDsp(&idct_scalar, &idct_vector, sse2);
    InitPredictDsp(&predict_scalar, &predict_vector, sse2);
    InitStartCodeDsp(&start_code_scalar, &start_code_vector, sse2);
    idct_avx2 = idct_vector;
    start_code_avx2 = start_code_vector;
    if (sse2 && HaveAvx2()) {
        InitIdctDspAvx2(&idct_avx2);
        InitStartCodeDspAvx2(&start_code_avx2);
    }
    assert(Filled(idct_scalar) && Filled(idct_vector) && Filled(idct_avx2));
    assert(Filled(predict_scalar) && Filled(predict_vector));
    assert(Filled(start_code_scalar) && Filled(start_code_vector) && Filled(start_code_avx2));
    initialised = true;
    ForceScalarDsp(false);
}

void ForceScalarDsp(bool scalar_only) {
    assert(initialised);
    const bool vector = !scalar_only && HaveSse2();
    const bool avx2 = vector && HaveAvx2();
    g_idct_dsp = avx2 ? &idct_avx2 : vector ? &idct_vector : &idct_scalar;
    g_predict_dsp = vector ? &predict_vector : &predict_scalar;
    g_start_code_dsp = avx2 ? &start_code_avx2 : vector ? &start_code_vector : &start_code_scalar;
}
