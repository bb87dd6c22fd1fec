// SPDX-License-Identifier: BSD-2-Clause
// Inverse DCT kernels against the scalar ones, bit for bit, on random, hostile,
// sparse and realistic blocks: the in-place transform, and the fused forms
// that add the result to a plane or store it with its bias and clear the block.
#include <math.h>
#include <string.h>

#include <numbers>

#include "checkasm/checkasm.h"
#include "checkasm/float_dct.h"

namespace {

using checkasm::RandInt;

constexpr int16_t kMin = -2048, kMax = 2047;

void RandomBlock(int16_t* block, int lo, int hi) {
    for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(RandInt(lo, hi));
}

// Every coefficient in -2048..2047.
void FullRange(int16_t* block, int) { RandomBlock(block, kMin, kMax); }

// Beyond what the decoder produces: the kernels agree on any 16-bit input.
void Any16Bit(int16_t* block, int) { RandomBlock(block, -32768, 32767); }

// Extremes and their neighbours at a random density.
void Extremes(int16_t* block, int) {
    static const int16_t kValues[] = {kMin, kMin + 1, -1, 1, kMax - 1, kMax};
    const int density = RandInt(1, 100);
    for (int i = 0; i < 64; ++i) block[i] = RandInt(1, 100) <= density ? kValues[RandInt(0, 5)] : 0;
}

// Fixed saturating blocks: the four low-frequency corners at either extreme,
// whole rows, columns and blocks at either extreme, and a checkerboard.
void Saturating(int16_t* block, int n) {
    memset(block, 0, 64 * sizeof(int16_t));
    const int16_t value = n % 2 ? kMin : kMax;
    switch (n / 2) {
    case 0:
        for (int i : {0, 1, 8, 9}) block[i] = value;
        break;
    case 1:
        for (int i = 0; i < 8; ++i) block[i] = value;
        break;
    case 2:
        for (int i = 0; i < 8; ++i) block[8 * i] = value;
        break;
    case 3:
        for (int i = 0; i < 64; ++i) block[i] = value;
        break;
    default:
        for (int i = 0; i < 64; ++i) block[i] = ((i / 8 + i % 8 + n) % 2) ? kMin : kMax;
        break;
    }
}

// Coefficients of the largest magnitude whose signs follow the basis functions
// at one output position, driving that output (up or down) as far as it goes.
void AlignedSigns(int16_t* block, int n) {
    const int position = n / 2, y = position / 8, x = position % 8;
    const bool down = n % 2;
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            const double weight = cos((2 * x + 1) * u * std::numbers::pi / 16) *
                                  cos((2 * y + 1) * v * std::numbers::pi / 16);
            block[8 * v + u] = (weight > 0) != down ? kMax : kMin;
        }
}

// A few coefficients anywhere.
void Sparse(int16_t* block, int) {
    memset(block, 0, 64 * sizeof(int16_t));
    for (int k = RandInt(1, 6); k > 0; --k)
        block[RandInt(0, 63)] = static_cast<int16_t>(RandInt(kMin, kMax));
}

// Every single coefficient at every position and value: DC-only blocks included.
void SingleCoefficient(int16_t* block, int n) {
    memset(block, 0, 64 * sizeof(int16_t));
    block[n / 4096] = static_cast<int16_t>(kMin + n % 4096);
}

void Realistic(int16_t* block, int) { checkasm::MakeRealisticBlock(block); }

struct Source {
    const char* name;
    int count;
    void (*make)(int16_t* block, int n);
};

const Source kSources[] = {
    {"full range", 4000, FullRange},
    {"any 16-bit", 1000, Any16Bit},
    {"extremes", 4000, Extremes},
    {"saturating", 10, Saturating},
    {"aligned signs", 128, AlignedSigns},
    {"sparse", 4000, Sparse},
    {"single coefficient", 64 * 4096, SingleCoefficient},
    {"realistic", 4000, Realistic},
};

}  // namespace

CHECKASM_TEST(idct) {
    const InverseDctFn reference = checkasm::Reference().idct->inverse_dct_8x8;
    const InverseDctFn tested = target.idct->inverse_dct_8x8;
    if (!checkasm::CheckKernel(tested, reference, "inverse_dct_8x8")) return;

    // In-place on 128 bytes: guard bytes on every side catch stray writes.
    checkasm::GuardedPlane want(128, 1), got(128, 1);
    alignas(16) int16_t input[64];
    for (const Source& source : kSources) {
        for (int n = 0; n < source.count && !checkasm::KernelFailed(); ++n) {
            source.make(input, n);
            memcpy(want.area(), input, sizeof(input));
            memcpy(got.area(), input, sizeof(input));
            got.Snapshot();
            reference(want.area_as<int16_t>());
            tested(got.area_as<int16_t>());
            got.CheckOutsideUnchanged(source.name);
            checkasm::CheckBlockEquals(want.area_as<int16_t>(), got.area_as<int16_t>(), input,
                                       source.name);
        }
    }
}

namespace {

// The fused kernels on the same block sources, into 8x8 sample areas of both
// line steps (frame and field lines) at every alignment, with samples at the
// clamping points part of the time. Both the samples and the cleared block
// must match, and nothing outside the area or the block may change.
void CheckFused(InverseDctWriteFn tested, InverseDctWriteFn reference, const char* name) {
    alignas(16) int16_t input[64];
    for (const Source& source : kSources) {
        const int count = source.count < 4000 ? source.count : 1000;
        for (int n = 0; n < count && !checkasm::KernelFailed(); ++n) {
            // Single coefficients: every position, a spread of values.
            source.make(input, source.make == SingleCoefficient ? n * 257 % (64 * 4096) : n);
            const int line_step_lines = RandInt(1, 2);
            const int misalign = RandInt(0, 15);
            checkasm::GuardedPlane want(8, 8, line_step_lines, misalign);
            checkasm::GuardedPlane got(8, 8, line_step_lines, misalign);
            want.FillRandom();
            if (n % 4 == 0)
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        want.area()[y * want.line_step() + x] = RandInt(0, 1) ? 255 : 0;
            got.CopyFrom(want);
            got.Snapshot();
            checkasm::GuardedPlane want_block(128, 1), got_block(128, 1);
            memcpy(want_block.area(), input, sizeof(input));
            memcpy(got_block.area(), input, sizeof(input));
            got_block.Snapshot();

            reference(want_block.area_as<int16_t>(), want.area(), want.line_step());
            tested(got_block.area_as<int16_t>(), got.area(), got.line_step());

            got.CheckOutsideUnchanged(name);
            got_block.CheckOutsideUnchanged(name);
            static const int16_t kZero[64] = {};
            if (!checkasm::CheckBlockEquals(kZero, got_block.area_as<int16_t>(), input,
                                            source.name))
                break;
            if (!got.CheckAreaEquals(want, source.name)) {
                checkasm::PrintBlock("block", input);
                break;
            }
        }
    }
}

}  // namespace

CHECKASM_TEST(idct_add) {
    const InverseDctWriteFn reference = checkasm::Reference().idct->inverse_dct_add;
    if (!checkasm::CheckKernel(target.idct->inverse_dct_add, reference, "inverse_dct_add")) return;
    CheckFused(target.idct->inverse_dct_add, reference, "inverse_dct_add");
}

CHECKASM_TEST(idct_store) {
    const InverseDctWriteFn reference = checkasm::Reference().idct->inverse_dct_store;
    if (!checkasm::CheckKernel(target.idct->inverse_dct_store, reference, "inverse_dct_store"))
        return;
    CheckFused(target.idct->inverse_dct_store, reference, "inverse_dct_store");
}
