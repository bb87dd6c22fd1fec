// The eight prediction kernels against their scalar twins, bit for bit: 16-
// and 8-sample rows, every row count the decoder uses, frame and field
// neighbour distances, unaligned sources (each an exact-size allocation, so
// that an over-read shows up under the address sanitizer), 8-sample
// destinations off 16-byte alignment, random and saturating samples, guard
// bytes around and between the destination rows.
#include <string.h>

#include <vector>

#include "checkasm/checkasm.h"

namespace {

using checkasm::RandInt;

struct KernelInfo {
    int index;
    const char* name;
};

const KernelInfo kKernels[] = {
    {kPredCopy, "PredCopy"},     {kPredCopyAvg, "PredCopyAvg"},
    {kPredHalfV, "PredHalfV"},   {kPredHalfVAvg, "PredHalfVAvg"},
    {kPredHalfH, "PredHalfH"},   {kPredHalfHAvg, "PredHalfHAvg"},
    {kPredHalfHV, "PredHalfHV"}, {kPredHalfHVAvg, "PredHalfHVAvg"},
};

// Sample generators for sources and destinations.
uint8_t Sample(int kind) {
    switch (kind) {
    case 0: return static_cast<uint8_t>(RandInt(0, 255));
    case 1: return RandInt(0, 1) ? 255 : 0;                          // extremes
    case 2: return static_cast<uint8_t>(RandInt(0, 1) ? RandInt(0, 2) : RandInt(253, 255));
    default: return static_cast<uint8_t>(RandInt(0, 3));             // rounding carries
    }
}

CHECKASM_TEST(predict) {
    for (const KernelInfo& k : kKernels) {
        const PredictFn reference = checkasm::Reference().predict->predict[k.index];
        const PredictFn tested = target.predict->predict[k.index];
        if (!checkasm::CheckKernel(tested, reference, k.name)) continue;

        for (int n = 0; n < 2000 && !checkasm::KernelFailed(); ++n) {
            const int width = RandInt(0, 1) ? 16 : 8;
            static const int kRows[] = {4, 8, 16, 1, 2, 3, 5, 7};
            const int rows = kRows[RandInt(0, n < 1000 ? 2 : 7)];
            // 8-sample rows of chroma start at multiples of 8 only.
            const int misalign = width == 8 && RandInt(0, 1) ? 8 : 0;
            checkasm::GuardedPlane want(width, rows, 2, misalign), got(width, rows, 2, misalign);
            const ptrdiff_t step = got.line_step();
            // Vertical neighbours one line (frame lines) or two (field lines) away.
            const ptrdiff_t neighbour = RandInt(0, 1) ? step / 2 : step;

            // The source: exactly the bytes the kernel may read, from a random
            // (unaligned) start.
            const int offset = RandInt(0, 31);
            std::vector<uint8_t> source(size_t(offset + (rows - 1) * step + neighbour + width + 1));
            const int source_kind = RandInt(0, 3);
            for (uint8_t& s : source) s = Sample(source_kind);
            const int dest_kind = RandInt(0, 3);
            for (int r = 0; r < rows; ++r)
                for (int i = 0; i < width; ++i) want.area()[r * step + i] = Sample(dest_kind);
            got.CopyFrom(want);
            got.Snapshot();

            reference(source.data() + offset, want.area(), width, rows, neighbour, step);
            tested(source.data() + offset, got.area(), width, rows, neighbour, step);
            if (!got.CheckOutsideUnchanged(k.name) || !got.CheckAreaEquals(want, k.name))
                checkasm::Fail("width %d rows %d neighbour %td step %td offset %d", width, rows,
                               neighbour, step, offset);
        }
    }
}

// The 2-D half-sample value is the cascade of rounded byte averages:
// 0, 1 over 0, 0 gives 1 and 1, 2 over 1, 1 gives 2 in every column, where
// (a + b + c + d + 2) >> 2, used by the test-only exact build, gives 0 and 1.
// Averaged into a destination of 0 the first still gives 1 (0 when exact).
CHECKASM_TEST(predict_cascade) {
    struct Quad {
        uint8_t a, b, c, d, cascade, exact;
    };
    const Quad kQuads[] = {{0, 1, 0, 0, 1, 0}, {1, 2, 1, 1, 2, 1}, {254, 255, 255, 255, 255, 255}};
    for (const KernelInfo& k : {kKernels[kPredHalfHV], kKernels[kPredHalfHVAvg]}) {
        const PredictFn tested = target.predict->predict[k.index];
        if (!checkasm::CheckKernel(tested, checkasm::Reference().predict->predict[k.index],
                                   k.name))
            continue;
        const bool average = k.index == kPredHalfHVAvg;
        for (const Quad& q : kQuads) {
            for (int width : {16, 8}) {
                alignas(16) uint8_t src[2][32];
                alignas(16) uint8_t dst[16] = {};
                for (int i = 0; i < 32; ++i) {
                    src[0][i] = i % 2 ? q.b : q.a;
                    src[1][i] = i % 2 ? q.d : q.c;
                }
                tested(src[0], dst, width, 1, 32, 32);
#if defined(ZR_EXACT_HALFPEL)
                int want = q.exact;
#else
                int want = q.cascade;
#endif
                if (average) want = (want + 1) >> 1;
                for (int i = 0; i < width; i += 2)
                    if (dst[i] != want)
                        checkasm::Fail("%d %d over %d %d gave %d, want %d (width %d, column %d)",
                                       q.a, q.b, q.c, q.d, dst[i], want, width, i);
            }
        }
    }
}

}  // namespace
