// SPDX-License-Identifier: BSD-2-Clause
// The processor features that pick the module's kernels, and the text of the
// mask that limits them: the module reads it from the environment variable
// ZR_CPU_MASK when it is loaded (slice/dsp.h), and zrdec checks the value of
// its --cpumask option with the same rule before it sets the variable.
// Header-only and shared like start_code_search.h, not installed.
//
// A value is one of
//   scalar   the plain scalar kernels only (mask 0)
//   sse2     the SSE2 kernels where the processor has them (mask 0x1)
//   avx2     the AVX2 kernels too, in place of SSE2 ones (mask 0x3)
// or a mask in hexadecimal, 1 to 8 digits with or without 0x (bit 0 SSE2,
// bit 1 AVX2). The kernels in use are those of the flags both the processor
// and the mask have; each level builds on the one below, so AVX2 without
// SSE2 (0x2) selects the scalar kernels.
#ifndef ZR_COMMON_CPU_MASK_H
#define ZR_COMMON_CPU_MASK_H

#include <stdint.h>
#include <string.h>

enum : uint32_t {
    kZrCpuSse2 = 1u << 0,
    kZrCpuAvx2 = 1u << 1,
    kZrCpuAll = ~0u,  // no limit: whatever the processor has
};

#define ZR_CPU_MASK_VARIABLE "ZR_CPU_MASK"

// The mask that text names, in *mask; false (and *mask untouched) when the
// text is none of the values above.
inline bool ParseCpuMask(const char* text, uint32_t* mask) {
    if (!text) return false;
    if (!strcmp(text, "scalar")) return *mask = 0, true;
    if (!strcmp(text, "sse2")) return *mask = kZrCpuSse2, true;
    if (!strcmp(text, "avx2")) return *mask = kZrCpuSse2 | kZrCpuAvx2, true;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    uint32_t value = 0;
    int digits = 0;
    for (; *p; ++p, ++digits) {
        const char c = *p;
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
        if (digits == 8) return false;
        value = value << 4 | digit;
    }
    if (digits == 0) return false;
    *mask = value;
    return true;
}

#endif  // ZR_COMMON_CPU_MASK_H
