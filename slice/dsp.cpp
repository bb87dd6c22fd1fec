// SPDX-License-Identifier: BSD-2-Clause
#include "slice/dsp.h"

#include <stdlib.h>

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
// One table per family, filled for CpuFlags() by the family's set-up.
IdctDsp idct_dsp;
PredictDsp predict_dsp;
StartCodeDsp start_code_dsp;
uint32_t cpu_flags_mask = kZrCpuAll;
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

// The one place that asks the processor (cpuid, through the compiler's
// built-in, whose AVX2 answer includes the operating system's support of
// the 256-bit state). Kernels the build lacks count as missing features.
uint32_t DetectCpuFlags() {
    uint32_t flags = 0;
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && !defined(ZR_FORCE_SCALAR)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) flags |= kZrCpuSse2;
    if (__builtin_cpu_supports("avx2")) flags |= kZrCpuAvx2;
#endif
    return flags;
}

void FillTables() {
    const uint32_t flags = CpuFlags();
    InitIdctDsp(&idct_dsp, flags);
    InitPredictDsp(&predict_dsp, flags);
    InitStartCodeDsp(&start_code_dsp, flags);
    assert(Filled(idct_dsp) && Filled(predict_dsp) && Filled(start_code_dsp));
    g_idct_dsp = &idct_dsp;
    g_predict_dsp = &predict_dsp;
    g_start_code_dsp = &start_code_dsp;
}
}  // namespace

const IdctDsp* g_idct_dsp = nullptr;
const PredictDsp* g_predict_dsp = nullptr;
const StartCodeDsp* g_start_code_dsp = nullptr;

uint32_t CpuFlags() {
    static const uint32_t detected = DetectCpuFlags();
    return detected & cpu_flags_mask;
}

uint32_t CpuFlagsMask() { return cpu_flags_mask; }

bool HaveSse2() { return (CpuFlags() & kZrCpuSse2) != 0; }

bool HaveAvx2() {
    const uint32_t flags = CpuFlags();
    return (flags & kZrCpuSse2) && (flags & kZrCpuAvx2);
}

void InitDsp() {
    if (initialised) return;
    initialised = true;
    const char* text = getenv(ZR_CPU_MASK_VARIABLE);
    uint32_t mask = kZrCpuAll;
    if (text && *text && !ParseCpuMask(text, &mask)) mask = 0;
    SetCpuFlagsMask(mask);
}

void SetCpuFlagsMask(uint32_t mask) {
    cpu_flags_mask = mask;
    FillTables();
}
