// The eight prediction kernels against their scalar twins, bit for bit: 16-
// and 8-sample rows, every row count the decoder uses, frame and field
// neighbour distances, unaligned sources (each an exact-size allocation, so
// that an over-read shows up under the address sanitizer), 8-sample
// destinations off 16-byte alignment, random and saturating samples, guard
// bytes around and between the destination rows.
#include <stdio.h>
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

// A destination plane for the three-plane kernels: random bytes, 16-byte
// aligned, with guard bytes before, between and after the area's rows.
struct DestPlane {
    static constexpr size_t kGuard = 32;
    std::vector<uint8_t> storage;
    size_t start, bytes;
    explicit DestPlane(size_t area_bytes) : storage(area_bytes + 2 * kGuard + 16) {
        start = kGuard + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16;
        bytes = area_bytes;
        for (uint8_t& b : storage) b = Sample(RandInt(0, 3));
    }
    // The same bytes around its own aligned area.
    DestPlane(const DestPlane& other) : DestPlane(other.bytes) {
        memcpy(area() - kGuard, other.area() - kGuard, bytes + 2 * kGuard);
    }
    uint8_t* area() { return storage.data() + start; }
    const uint8_t* area() const { return storage.data() + start; }
    bool operator==(const DestPlane& other) const {
        return bytes == other.bytes &&
               memcmp(area() - kGuard, other.area() - kGuard, bytes + 2 * kGuard) == 0;
    }
};

// The 32 three-plane kernels of 4:2:0 areas against their scalar twins, in
// the three geometries the decoder uses (rows one line apart with frame-line
// neighbours, two lines apart with frame-line or field-line neighbours), luma
// rows 16 or 8. Each source plane is an exact-size allocation; every byte of
// the destination buffers is compared, guards included.
CHECKASM_TEST(predict_420) {
    static char names[kPredict420Count][24];
    for (int index = 0; index < kPredict420Count; ++index) {
        snprintf(names[index], sizeof names[index], "Pred420_%d", index);
        const Predict420Fn reference = checkasm::Reference().predict->predict_420[index];
        const Predict420Fn tested = target.predict->predict_420[index];
        if (!checkasm::CheckKernel(tested, reference, names[index])) continue;

        for (int n = 0; n < 300 && !checkasm::KernelFailed(); ++n) {
            const int rows = RandInt(0, 1) ? 16 : 8;
            const ptrdiff_t line = 16 * RandInt(2, 5);
            const int geometry = RandInt(0, 2);
            const ptrdiff_t step = geometry == 0 ? line : 2 * line;
            const ptrdiff_t neighbour = geometry == 2 ? 2 * line : line;
            const ptrdiff_t luma_offset = RandInt(0, 31), chroma_offset = RandInt(0, 31);
            const int source_kind = RandInt(0, 3);
            std::vector<uint8_t> luma_source(
                size_t(luma_offset + (rows - 1) * step + neighbour + 16 + 1));
            std::vector<uint8_t> chroma_source[2];
            for (std::vector<uint8_t>& c : chroma_source)
                c.resize(size_t(chroma_offset + (rows / 2 - 1) * (step / 2) + neighbour / 2 + 9));
            for (uint8_t& b : luma_source) b = Sample(source_kind);
            for (std::vector<uint8_t>& c : chroma_source)
                for (uint8_t& b : c) b = Sample(source_kind);

            DestPlane want[3] = {DestPlane(size_t(rows * step)),
                                 DestPlane(size_t(rows / 2 * step / 2)),
                                 DestPlane(size_t(rows / 2 * step / 2))};
            DestPlane got[3] = {want[0], want[1], want[2]};
            const uint8_t* const source[3] = {luma_source.data() + luma_offset,
                                              chroma_source[0].data() + chroma_offset,
                                              chroma_source[1].data() + chroma_offset};
            uint8_t* const want_dest[3] = {want[0].area(), want[1].area(), want[2].area()};
            uint8_t* const got_dest[3] = {got[0].area(), got[1].area(), got[2].area()};
            reference(source, want_dest, rows, neighbour, step);
            tested(source, got_dest, rows, neighbour, step);
            for (int p = 0; p < 3; ++p)
                if (!(want[p] == got[p]))
                    checkasm::Fail("plane %d: rows %d neighbour %td step %td", p, rows,
                                   neighbour, step);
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
