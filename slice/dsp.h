// SPDX-License-Identifier: BSD-2-Clause
// Kernel tables: one table of function pointers per kernel family, filled
// at module load and only read afterwards. Every family is set up the same
// way: its Init*Dsp(table, cpu_flags) stores the plain scalar kernels (the
// suffix _c) in every entry, then calls the family's x86 set-up
// (slice/x86/dsp_init.cpp), which returns at the first flag missing from
// cpu_flags (SSE2, then AVX2) and otherwise overwrites the entries that have
// a kernel of that level. Every vector kernel computes the same bits as its
// scalar twin, so the flags change the speed and never the output.
//
// The flags are CpuFlags(): what the processor and the build have (cpuid),
// ANDed with a mask. The mask starts from the environment variable
// ZR_CPU_MASK, read once when the module is loaded: "scalar", "sse2", "avx2"
// or a hexadecimal mask (common/cpu_mask.h, which zrdec's --cpumask shares);
// unset or empty means every kernel the processor has, and a value that is
// none of these means the scalar kernels. Tests set it with SetCpuFlagsMask();
// checkasm fills its c, sse2 and avx2 targets with the same set-ups, for the
// levels CpuFlags() allows.
#ifndef ZR_SLICE_DSP_H
#define ZR_SLICE_DSP_H

#include <stddef.h>
#include <stdint.h>

#include "common/cpu_mask.h"

// In-place 8x8 inverse DCT of 64 coefficients (16-byte aligned).
typedef void (*InverseDctFn)(int16_t* block);
// The inverse DCT fused with the writing of its samples (added with
// saturation, d = clamp(d + b, 0, 255), or stored with the bias of 128,
// d = clamp(b + 128, 0, 255)): the
// transformed block goes straight into 8 rows of 8 samples, line_step bytes
// apart, and the block is left all zero (it needs no clearing before it is
// used again).
typedef void (*InverseDctWriteFn)(int16_t* block, uint8_t* dst, ptrdiff_t line_step);

// Sets the 64 coefficients of a block (16-byte aligned) to zero, inlined:
// four stores of two rows, which the compiler makes eight 16-byte stores, or
// four 32-byte ones inside the AVX2 kernels. Not a kernel of the tables: a
// call per block costs more than the stores, and a memset of 128 bytes can
// become a string instruction whose start-up costs several times the stores.
inline void ClearBlock(int16_t* block) {
#if defined(__GNUC__)
    typedef int16_t TwoRows __attribute__((vector_size(32), aligned(16)));
    TwoRows* rows = static_cast<TwoRows*>(__builtin_assume_aligned(block, 16));
    for (int i = 0; i < 4; ++i) rows[i] = TwoRows{};
#else
    for (int i = 0; i < 64; ++i) block[i] = 0;
#endif
}

// Prediction kernels: width 16 or 8 samples by rows rows, source and
// destination rows step bytes apart; neighbour is the distance to the
// vertical neighbour row (vertical and 2-D half-sample kernels only).
typedef void (*PredictFn)(const uint8_t* src, uint8_t* dst, int width, int rows,
                          ptrdiff_t neighbour, ptrdiff_t step);

enum PredictKernel {
    kPredCopy = 0,
    kPredCopyAvg,
    kPredHalfV,
    kPredHalfVAvg,
    kPredHalfH,
    kPredHalfHAvg,
    kPredHalfHV,
    kPredHalfHVAvg,
    kPredKernelCount
};

struct IdctDsp {
    InverseDctFn inverse_dct_8x8;
    InverseDctWriteFn inverse_dct_add;    // transform, d = clamp(d + b), block left zero
    InverseDctWriteFn inverse_dct_store;  // transform, d = clamp(b + 128), block left zero
};

// One prediction area of a 4:2:0 picture in all three planes at once: the
// luma area of 16 samples by rows rows (src[0], dst[0]) and the two chroma
// areas of 8 samples by rows / 2 (Cb src[1], dst[1]; Cr src[2], dst[2]) with
// half the neighbour distance and half the step. Each plane's samples are
// those of its PredictFn kernel; one call replaces three.
typedef void (*Predict420Fn)(const uint8_t* const* src, uint8_t* const* dst, int rows,
                             ptrdiff_t neighbour, ptrdiff_t step);

// Index of the 4:2:0 kernel whose luma runs PredictKernel luma and whose
// chroma runs chroma (both with the same average flag).
constexpr int Predict420Index(int luma, int chroma) { return 8 * (luma >> 1) + chroma; }
constexpr int kPredict420Count = 32;
// Whether the 4:2:0 kernel index forms 2-D half-sample values in a plane.
constexpr bool Predict420Has2D(int index) {
    return (index >> 3) == (kPredHalfHV >> 1) || (index & 7) >= kPredHalfHV;
}

struct PredictDsp {
    PredictFn predict[kPredKernelCount];
    Predict420Fn predict_420[kPredict420Count];
};

// The first offset j, 0 <= j <= length - 3, at which the start code prefix
// 00 00 01 stands, or -1; reads only the bytes in [data, data + length). The
// kernels are those of common/start_code_search.h, which zrdec shares.
typedef int64_t (*FindStartCodePrefixFn)(const uint8_t* data, int64_t length);

struct StartCodeDsp {
    FindStartCodePrefixFn find_start_code_prefix;
};

// The tables in use. Read-only while any decoder decodes.
extern const IdctDsp* g_idct_dsp;
extern const PredictDsp* g_predict_dsp;
extern const StartCodeDsp* g_start_code_dsp;

// Reads ZR_CPU_MASK and fills the tables (called by module start-up;
// idempotent).
void InitDsp();

// The kZrCpu* flags of the processor and build, ANDed with the mask: the
// flags the tables are filled for. 0 in a ZR_FORCE_SCALAR build.
uint32_t CpuFlags();
// The mask now in use (kZrCpuAll when nothing limits the kernels).
uint32_t CpuFlagsMask();
// Sets the mask and fills the tables again for the new CpuFlags(). Tests and
// checkasm only, and only while no decoder is decoding.
void SetCpuFlagsMask(uint32_t mask);
// Whether CpuFlags() has SSE2, and AVX2 (which implies SSE2 here).
bool HaveSse2();
bool HaveAvx2();

// The family set-ups: the scalar kernels, then the x86 ones of cpu_flags.
void InitIdctDsp(IdctDsp* dsp, uint32_t cpu_flags);
void InitStartCodeDsp(StartCodeDsp* dsp, uint32_t cpu_flags);
// Their x86 parts (slice/x86/dsp_init.cpp; nothing on other processors).
void InitIdctDspX86(IdctDsp* dsp, uint32_t cpu_flags);
void InitStartCodeDspX86(StartCodeDsp* dsp, uint32_t cpu_flags);

// Rounding of the 2-D half-sample value of samples a, b over c, d: kExact is
// ISO/IEC 13818-2's (a + b + c + d + 2) >> 2; kCascade the byte average of
// the two rounded line averages, avg(avg(a, b), avg(c, d)), which is one
// larger in some cases. Every other kernel is the same under both.
enum class HalfSampleRule { kExact, kCascade };
// The prediction tables of the build's rule (see slice/predict_kernels.cpp).
void InitPredictDsp(PredictDsp* dsp, uint32_t cpu_flags);
// The prediction tables of either rule (tests and benchmarks).
void InitPredictDsp(PredictDsp* dsp, uint32_t cpu_flags, HalfSampleRule rule);
void InitPredictDspX86(PredictDsp* dsp, uint32_t cpu_flags, HalfSampleRule rule);

#endif  // ZR_SLICE_DSP_H
