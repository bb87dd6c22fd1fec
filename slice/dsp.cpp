#include "slice/dsp.h"

namespace {
IdctDsp idct_scalar, idct_vector;
BlockDsp block_scalar, block_vector;
PredictDsp predict_scalar, predict_vector;
bool initialised = false;
}  // namespace

const IdctDsp* g_idct_dsp = nullptr;
const BlockDsp* g_block_dsp = nullptr;
const PredictDsp* g_predict_dsp = nullptr;

bool HaveSse2() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && !defined(ZR_FORCE_SCALAR)
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

void InitDsp() {
    if (initialised) return;
    const bool sse2 = HaveSse2();
    InitIdctDsp(&idct_scalar, &idct_vector, sse2);
    InitBlockDsp(&block_scalar, &block_vector, sse2);
    InitPredictDsp(&predict_scalar, &predict_vector, sse2);
    initialised = true;
    ForceScalarDsp(false);
}

void ForceScalarDsp(bool scalar_only) {
    const bool vector = !scalar_only && HaveSse2();
    g_idct_dsp = vector ? &idct_vector : &idct_scalar;
    g_block_dsp = vector ? &block_vector : &block_scalar;
    g_predict_dsp = vector ? &predict_vector : &predict_scalar;
}
