// SPDX-License-Identifier: BSD-2-Clause
// The x86 part of every kernel family's set-up (slice/dsp.h). Each is called
// by its family's Init*Dsp after the scalar kernels are in the table, and
// works up the levels: it returns at the first flag that cpu_flags lacks
// (SSE2, then AVX2) and otherwise overwrites the entries that have a kernel
// of that level, so that every entry ends with the best kernel allowed. A
// build without the x86 kernels (another processor, or 32-bit x86 without
// -msse2) leaves the scalar ones.
#include "common/start_code_search.h"
#include "slice/dsp.h"
#include "slice/idct.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define ZR_X86_KERNELS 1
// slice/x86/predict_kernels_sse2.cpp: replaces every entry of the table.
void FillPredictDspSse2(PredictDsp* table, HalfSampleRule rule);
#endif

void InitIdctDspX86([[maybe_unused]] IdctDsp* dsp, [[maybe_unused]] uint32_t cpu_flags) {
#if defined(ZR_X86_KERNELS)
    if (!(cpu_flags & kZrCpuSse2)) return;
    dsp->inverse_dct_8x8 = InverseDct8x8_sse2;
    dsp->inverse_dct_add = InverseDct8x8Add_sse2;
    dsp->inverse_dct_store = InverseDct8x8Store_sse2;
    if (!(cpu_flags & kZrCpuAvx2)) return;
    dsp->inverse_dct_8x8 = InverseDct8x8_avx2;
    dsp->inverse_dct_add = InverseDct8x8Add_avx2;
    dsp->inverse_dct_store = InverseDct8x8Store_avx2;
#endif
}

void InitPredictDspX86([[maybe_unused]] PredictDsp* dsp, [[maybe_unused]] uint32_t cpu_flags,
                       [[maybe_unused]] HalfSampleRule rule) {
#if defined(ZR_X86_KERNELS)
    if (!(cpu_flags & kZrCpuSse2)) return;
    FillPredictDspSse2(dsp, rule);
    // No AVX2 prediction kernels yet: the SSE2 ones serve that level too.
#endif
}

void InitStartCodeDspX86([[maybe_unused]] StartCodeDsp* dsp, [[maybe_unused]] uint32_t cpu_flags) {
#if defined(ZR_X86_KERNELS) && defined(ZR_START_CODE_SEARCH_X86)
    if (!(cpu_flags & kZrCpuSse2)) return;
    dsp->find_start_code_prefix = FindStartCodePrefix_sse2;
    if (!(cpu_flags & kZrCpuAvx2)) return;
    dsp->find_start_code_prefix = FindStartCodePrefix_avx2;
#endif
}
