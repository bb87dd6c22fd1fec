// SPDX-License-Identifier: BSD-2-Clause
// The start code search's kernel tables. The kernels themselves are inline
// functions of common/start_code_search.h, which zrdec's reader shares; the
// tables hold their addresses.
#include "common/start_code_search.h"
#include "slice/dsp.h"

void InitStartCodeDsp(StartCodeDsp* scalar, StartCodeDsp* vector, bool sse2) {
    scalar->find_start_code_prefix = FindStartCodePrefix_c;
    *vector = *scalar;
#if defined(ZR_START_CODE_SEARCH_X86)
    if (sse2) vector->find_start_code_prefix = FindStartCodePrefix_sse2;
#else
    (void)sse2;
#endif
}

void InitStartCodeDspAvx2(StartCodeDsp* dsp) {
#if defined(ZR_START_CODE_SEARCH_X86)
    dsp->find_start_code_prefix = FindStartCodePrefix_avx2;
#else
    (void)dsp;
#endif
}
