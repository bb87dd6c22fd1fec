// The block kernel (add with saturation) against the scalar one, bit for
// bit, on random and hostile blocks, with misaligned sample rows, field line
// steps and guard bytes all around.
#include <string.h>

#include "checkasm/checkasm.h"

namespace {

using checkasm::RandInt;

// A 16-byte-aligned coefficient block with guard values on both sides.
struct alignas(16) GuardedBlock {
    int16_t before[8];
    int16_t v[64];
    int16_t after[8];

    void FillGuards() {
        for (int i = 0; i < 8; ++i) before[i] = after[i] = static_cast<int16_t>(0x5A5A + i);
    }
    bool GuardsIntact() const {
        for (int i = 0; i < 8; ++i)
            if (before[i] != 0x5A5A + i || after[i] != 0x5A5A + i) return false;
        return true;
    }
};

// Blocks of the shapes the kernels meet and some they never should: residuals
// in the transform's output range, values just around the clamping points,
// the 16-bit extremes (where a plain 16-bit add would wrap), and sparse blocks.
void HostileBlock(int16_t* v, int kind) {
    static const int16_t kEdges[] = {-32768, -32767, -384, -256, -255, -129, -128, -127, -1, 0,
                                     1,      127,    128,  254,  255,  256,  383,  32766, 32767};
    constexpr int kEdgeCount = sizeof(kEdges) / sizeof(kEdges[0]);
    switch (kind % 5) {
        case 0:  // inverse DCT output range
            for (int i = 0; i < 64; ++i) v[i] = static_cast<int16_t>(RandInt(-512, 511));
            break;
        case 1:  // around the clamping points
            for (int i = 0; i < 64; ++i) v[i] = kEdges[RandInt(0, kEdgeCount - 1)];
            break;
        case 2:  // any 16-bit value
            for (int i = 0; i < 64; ++i) v[i] = static_cast<int16_t>(RandInt(-32768, 32767));
            break;
        case 3: {  // sparse
            memset(v, 0, 64 * sizeof(int16_t));
            const int count = RandInt(0, 4);
            for (int n = 0; n < count; ++n)
                v[RandInt(0, 63)] = static_cast<int16_t>(RandInt(-2048, 2047));
            break;
        }
        default: {  // one extreme everywhere
            const int16_t value = kEdges[RandInt(0, kEdgeCount - 1)];
            for (int i = 0; i < 64; ++i) v[i] = value;
            break;
        }
    }
}

constexpr int kIterations = 2000;

// The kernel writes 8 rows of 8 samples.
template <class Kernel>
void CheckSampleKernel(Kernel tested, Kernel reference, const char* name) {
    GuardedBlock block;
    for (int n = 0; n < kIterations && !checkasm::KernelFailed(); ++n) {
        const int line_step_lines = RandInt(1, 2);  // frame or field lines
        const int misalign = RandInt(0, 15);
        checkasm::GuardedPlane want(8, 8, line_step_lines, misalign);
        checkasm::GuardedPlane got(8, 8, line_step_lines, misalign);
        want.FillRandom();
        if (n % 7 == 0) {  // samples at the extremes, where saturation engages
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    want.area()[y * want.line_step() + x] = RandInt(0, 1) ? 255 : 0;
        }
        got.CopyFrom(want);
        got.Snapshot();
        block.FillGuards();
        HostileBlock(block.v, n);
        int16_t input[64];
        memcpy(input, block.v, sizeof(input));

        reference(block.v, want.area(), want.line_step());
        tested(block.v, got.area(), got.line_step());
        if (memcmp(input, block.v, sizeof(input)) != 0 || !block.GuardsIntact()) {
            checkasm::Fail("%s changed its coefficient block", name);
            break;
        }
        got.CheckOutsideUnchanged(name);
        if (!got.CheckAreaEquals(want, name)) {
            checkasm::PrintBlock("block", input);
            break;
        }
    }
}

CHECKASM_TEST(add_block) {
    const auto reference = checkasm::Reference().block->add_block;
    if (!checkasm::CheckKernel(target.block->add_block, reference, "add_block")) return;
    CheckSampleKernel(target.block->add_block, reference, "add_block");
}

}  // namespace
