// SPDX-License-Identifier: BSD-2-Clause
// The start code search's kernel table. The kernels themselves are inline
// functions of common/start_code_search.h, which zrdec's reader shares; the
// table holds their addresses.
#include "common/start_code_search.h"
#include "slice/dsp.h"

void InitStartCodeDsp(StartCodeDsp* dsp, uint32_t cpu_flags) {
    dsp->find_start_code_prefix = FindStartCodePrefix_c;
    InitStartCodeDspX86(dsp, cpu_flags);
}
