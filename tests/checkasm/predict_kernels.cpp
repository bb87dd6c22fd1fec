// SPDX-License-Identifier: BSD-2-Clause
// The eight prediction kernels against their scalar twins, bit for bit: 16-
// and 8-sample rows, every row count the decoder uses, frame and field
// neighbour distances, unaligned sources (each an exact-size allocation, so
// that an over-read shows up under the address sanitizer), 8-sample
// destinations off 16-byte alignment, random and saturating samples, guard
// bytes around and between the destination rows.
//
// Every build holds the kernels of both 2-D half-sample rules (exact and
// cascade); each test checks the tables of both, whichever the decoder uses.
// A kernel that is the same function under both rules is checked once, under
// its plain name; the others carry the rule in their name.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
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

struct RuleInfo {
    HalfSampleRule rule;
    const char* name;
};
const RuleInfo kRules[] = {{HalfSampleRule::kExact, "exact"},
                           {HalfSampleRule::kCascade, "cascade"}};

// The prediction tables of both rules: [rule][0] scalar, [rule][1] vector.
struct RuleTables {
    PredictDsp table[2][2];
    RuleTables() {
        for (int r = 0; r < 2; ++r) {
            InitPredictDsp(&table[r][0], 0, kRules[r].rule);
            InitPredictDsp(&table[r][1], CpuFlags() & kZrCpuSse2, kRules[r].rule);
        }
    }
};
const RuleTables& Tables() {
    static const RuleTables tables;
    return tables;
}

bool SameTable(const PredictDsp& a, const PredictDsp& b) {
    return std::equal(a.predict, a.predict + kPredKernelCount, b.predict) &&
           std::equal(a.predict_420, a.predict_420 + kPredict420Count, b.predict_420);
}

// Which tables of the rules belong to target: 0 scalar, 1 vector, -1 none (a
// target without prediction kernels of its own). The target's table (the
// build's) must be one of them.
int LevelOf(const checkasm::Target& target) {
    if (target.predict->predict[kPredCopy] == nullptr) return -1;
    for (int level = 0; level < 2; ++level)
        for (int r = 0; r < 2; ++r)
            if (SameTable(*target.predict, Tables().table[r][level])) return level;
    checkasm::Fail("the %s prediction table is neither rule's table", target.name);
    return -1;
}

// One entry of the tables of rule r at level: the kernel under test, its
// scalar twin and the name it is checked under; false when the entry is the
// same under both rules and r is not the first (it is checked already).
struct Kernels {
    PredictFn tested, reference;
    std::string name;
};
bool PlaneEntry(int r, int level, const KernelInfo& k, Kernels* out) {
    const auto& t = Tables().table;
    out->tested = t[r][level].predict[k.index];
    out->reference = t[r][0].predict[k.index];
    const bool shared = t[0][level].predict[k.index] == t[1][level].predict[k.index] &&
                        t[0][0].predict[k.index] == t[1][0].predict[k.index];
    if (r != 0 && shared) return false;
    out->name = shared ? k.name : std::string(k.name) + "_" + kRules[r].name;
    return true;
}

// Sample generators for sources and destinations.
uint8_t Sample(int kind) {
    switch (kind) {
    case 0: return static_cast<uint8_t>(RandInt(0, 255));
    case 1: return RandInt(0, 1) ? 255 : 0;  // extremes
    case 2: return static_cast<uint8_t>(RandInt(0, 1) ? RandInt(0, 2) : RandInt(253, 255));
    default: return static_cast<uint8_t>(RandInt(0, 3));  // rounding carries
    }
}

CHECKASM_TEST(predict) {
    const int level = LevelOf(target);
    if (level < 0) return;
    for (int r = 0; r < 2; ++r) {
        for (const KernelInfo& k : kKernels) {
            Kernels kernel;
            if (!PlaneEntry(r, level, k, &kernel)) continue;
            const PredictFn reference = kernel.reference, tested = kernel.tested;
            const char* name = kernel.name.c_str();
            if (!checkasm::CheckKernel(tested, reference, name)) continue;

            for (int n = 0; n < 2000 && !checkasm::KernelFailed(); ++n) {
                const int width = RandInt(0, 1) ? 16 : 8;
                static const int kRows[] = {4, 8, 16, 1, 2, 3, 5, 7};
                const int rows = kRows[RandInt(0, n < 1000 ? 2 : 7)];
                // 8-sample rows of chroma start at multiples of 8 only.
                const int misalign = width == 8 && RandInt(0, 1) ? 8 : 0;
                checkasm::GuardedPlane want(width, rows, 2, misalign),
                    got(width, rows, 2, misalign);
                const ptrdiff_t step = got.line_step();
                // Vertical neighbours one line (frame lines) or two (field lines) away.
                const ptrdiff_t neighbour = RandInt(0, 1) ? step / 2 : step;

                // The source: exactly the bytes the kernel may read, from a
                // random (unaligned) start.
                const int offset = RandInt(0, 31);
                std::vector<uint8_t> source(
                    size_t(offset + (rows - 1) * step + neighbour + width + 1));
                const int source_kind = RandInt(0, 3);
                for (uint8_t& s : source) s = Sample(source_kind);
                const int dest_kind = RandInt(0, 3);
                for (int row = 0; row < rows; ++row)
                    for (int i = 0; i < width; ++i) want.area()[row * step + i] = Sample(dest_kind);
                got.CopyFrom(want);
                got.Snapshot();

                reference(source.data() + offset, want.area(), width, rows, neighbour, step);
                tested(source.data() + offset, got.area(), width, rows, neighbour, step);
                if (!got.CheckOutsideUnchanged(name) || !got.CheckAreaEquals(want, name))
                    checkasm::Fail("width %d rows %d neighbour %td step %td offset %d", width, rows,
                                   neighbour, step, offset);
            }
        }
    }
}

// A destination plane for the three-plane kernels: random bytes, 16-byte
// aligned, with guard bytes before, between and after the area's rows. The
// storage has a fixed size (the largest area the tests make, 16 rows 160
// bytes apart), so a copy is the same bytes around the same aligned area.
struct alignas(16) DestPlane {
    static constexpr size_t kGuard = 32;
    static constexpr size_t kMaxBytes = 16 * 160;
    uint8_t storage[kGuard + kMaxBytes + kGuard] = {};
    size_t bytes;
    explicit DestPlane(size_t area_bytes) : bytes(area_bytes) {
        if (bytes > kMaxBytes) {
            fprintf(stderr, "DestPlane: an area of %zu bytes is over %zu\n", bytes, kMaxBytes);
            abort();
        }
        for (size_t i = 0; i < bytes + 2 * kGuard; ++i) storage[i] = Sample(RandInt(0, 3));
    }
    uint8_t* area() { return storage + kGuard; }
    const uint8_t* area() const { return storage + kGuard; }
    bool operator==(const DestPlane& other) const {
        return bytes == other.bytes && memcmp(storage, other.storage, bytes + 2 * kGuard) == 0;
    }
};

// The 32 three-plane kernels of 4:2:0 areas against their scalar twins, in
// the three geometries the decoder uses (rows one line apart with frame-line
// neighbours, two lines apart with frame-line or field-line neighbours), luma
// rows 16 or 8 mostly (the decoder's counts, which the kernels unroll) and
// some other even count. Each source plane is an exact-size allocation; every
// byte of the destination buffers is compared, guards included.
CHECKASM_TEST(predict_420) {
    const int level = LevelOf(target);
    if (level < 0) return;
    const auto& t = Tables().table;
    for (int r = 0; r < 2; ++r) {
        for (int index = 0; index < kPredict420Count; ++index) {
            const Predict420Fn reference = t[r][0].predict_420[index];
            const Predict420Fn tested = t[r][level].predict_420[index];
            const bool shared = t[0][level].predict_420[index] == t[1][level].predict_420[index] &&
                                t[0][0].predict_420[index] == t[1][0].predict_420[index];
            if (r != 0 && shared) continue;
            char name[32];
            snprintf(name, sizeof name, "Pred420_%d%s%s", index, shared ? "" : "_",
                     shared ? "" : kRules[r].name);
            if (!checkasm::CheckKernel(tested, reference, name)) continue;

            for (int n = 0; n < 300 && !checkasm::KernelFailed(); ++n) {
                static const int kRows[] = {16, 8, 16, 8, 4, 2, 6, 12};
                const int rows = kRows[RandInt(0, 7)];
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
                    c.resize(
                        size_t(chroma_offset + (rows / 2 - 1) * (step / 2) + neighbour / 2 + 9));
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
}

// Known values: 0, 1 over 0, 0 gives 0 and 1, 2 over 1, 1 gives 1 in every
// column by (a + b + c + d + 2) >> 2, 1 and 2 by the cascade of rounded byte
// averages. Averaged into a destination of 0 the first gives 0 (cascade 1):
// the two predictions are each rounded, then averaged. The plane kernels and
// the 4:2:0 kernels with 2-D values in all three planes.
CHECKASM_TEST(predict_2d_values) {
    const int level = LevelOf(target);
    if (level < 0) return;
    struct Quad {
        uint8_t a, b, c, d, exact, cascade;
    };
    const Quad kQuads[] = {{0, 1, 0, 0, 0, 1}, {1, 2, 1, 1, 1, 2}, {254, 255, 255, 255, 255, 255}};
    const auto& t = Tables().table;
    for (int r = 0; r < 2; ++r) {
        for (const KernelInfo& k : {kKernels[kPredHalfHV], kKernels[kPredHalfHVAvg]}) {
            Kernels kernel;
            if (!PlaneEntry(r, level, k, &kernel) ||
                !checkasm::CheckKernel(kernel.tested, kernel.reference, kernel.name.c_str()))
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
                    kernel.tested(src[0], dst, width, 1, 32, 32);
                    int want = r == 0 ? q.exact : q.cascade;
                    if (average) want = (want + 1) >> 1;
                    for (int i = 0; i < width; i += 2)
                        if (dst[i] != want)
                            checkasm::Fail("%d %d over %d %d gave %d, want %d (width %d, "
                                           "column %d)",
                                           q.a, q.b, q.c, q.d, dst[i], want, width, i);
                }
            }
        }
        for (const bool average : {false, true}) {
            const int index = Predict420Index(kPredHalfHV + average, kPredHalfHV + average);
            const Predict420Fn tested = t[r][level].predict_420[index];
            char name[32];
            snprintf(name, sizeof name, "Pred420_%d_%s", index, kRules[r].name);
            if (!checkasm::CheckKernel(tested, t[r][0].predict_420[index], name)) continue;
            for (const Quad& q : kQuads) {
                // Luma 17 lines of 32 bytes and chroma 9 lines of 16, a, b on
                // the even lines and c, d on the odd ones, rows one line apart
                // (each row's lower line is the next row's upper line); the
                // value is the same with the lines swapped.
                alignas(16) uint8_t luma[17 * 32], chroma[2][9 * 16];
                alignas(16) uint8_t luma_out[16 * 32] = {}, chroma_out[2][8 * 16] = {};
                const auto fill = [&q](uint8_t* plane, int lines, int line_bytes) {
                    for (int line = 0; line < lines; ++line)
                        for (int i = 0; i < line_bytes; ++i)
                            plane[line * line_bytes + i] =
                                line % 2 ? (i % 2 ? q.d : q.c) : (i % 2 ? q.b : q.a);
                };
                fill(luma, 17, 32);
                fill(chroma[0], 9, 16);
                fill(chroma[1], 9, 16);
                const uint8_t* const source[3] = {luma, chroma[0], chroma[1]};
                uint8_t* const dest[3] = {luma_out, chroma_out[0], chroma_out[1]};
                tested(source, dest, 16, 32, 32);
                int want = r == 0 ? q.exact : q.cascade;
                if (average) want = (want + 1) >> 1;
                for (int p = 0; p < 3; ++p) {
                    const int rows = p ? 8 : 16, width = p ? 8 : 16, step = p ? 16 : 32;
                    for (int row = 0; row < rows; ++row)
                        for (int i = 0; i < width; i += 2)
                            if (dest[p][row * step + i] != want)
                                checkasm::Fail("plane %d row %d column %d: %d %d over %d %d "
                                               "gave %d, want %d",
                                               p, row, i, q.a, q.b, q.c, q.d,
                                               dest[p][row * step + i], want);
                }
            }
        }
    }
}

// Every 2-D half-sample value: under both rules the value depends on the
// samples only through the pair sums a + b and c + d (the vector kernels
// work on avg(a, b) and the low bit of a ^ b, both functions of a + b), so
// the 511 x 511 pairs of sums cover all 2^32 quadruples. Each pair of sums is
// split three ways in turn (larger sample first, second, or halves), into
// the even columns of 16 rows of 16 or 8 samples a call; the averaging
// kernel averages into destination bytes that run through all values.
CHECKASM_TEST(predict_2d_all_sums) {
    const int level = LevelOf(target);
    if (level < 0) return;
    constexpr int kSums = 511, kRows = 16;
    const auto split = [](int sum, int way, uint8_t* first, uint8_t* second) {
        const int big = sum < 255 ? sum : 255;
        const int one = way == 0 ? big : way == 1 ? sum - big : sum / 2;
        *first = static_cast<uint8_t>(one);
        *second = static_cast<uint8_t>(sum - one);
    };
    for (int r = 0; r < 2; ++r) {
        for (const KernelInfo& k : {kKernels[kPredHalfHV], kKernels[kPredHalfHVAvg]}) {
            Kernels kernel;
            if (!PlaneEntry(r, level, k, &kernel) ||
                !checkasm::CheckKernel(kernel.tested, kernel.reference, kernel.name.c_str()))
                continue;
            const bool average = k.index == kPredHalfHVAvg;
            for (int width : {16, 8}) {
                // Row j: the upper line at 64 j, the lower one 32 bytes below;
                // quad n of a call in row n / (width / 2), even column.
                constexpr ptrdiff_t step = 64, neighbour = 32;
                const int per_row = width / 2, per_call = kRows * per_row;
                const auto at = [per_row](int n) {
                    return size_t(n / per_row * step + 2 * (n % per_row));
                };
                std::vector<uint8_t> source(size_t((kRows - 1) * step + neighbour + width + 1));
                alignas(16) uint8_t dst[kRows * step] = {};
                int want[kRows * 8];
                for (int first = 0; first < kSums * kSums && !checkasm::KernelFailed();
                     first += per_call) {
                    const auto quad = [first](int n) { return (first + n) % (kSums * kSums); };
                    for (int n = 0; n < per_call; ++n) {
                        const int s = quad(n) / kSums, t = quad(n) % kSums;
                        uint8_t* upper = &source[at(n)];
                        split(s, quad(n) % 3, upper, upper + 1);
                        split(t, quad(n) / 3 % 3, upper + neighbour, upper + neighbour + 1);
                        want[n] =
                            r == 0 ? (s + t + 2) >> 2 : (((s + 1) >> 1) + ((t + 1) >> 1) + 1) >> 1;
                        dst[at(n)] = static_cast<uint8_t>(quad(n));
                        if (average) want[n] = (want[n] + dst[at(n)] + 1) >> 1;
                    }
                    kernel.tested(source.data(), dst, width, kRows, neighbour, step);
                    for (int n = 0; n < per_call; ++n) {
                        if (dst[at(n)] == want[n]) continue;
                        checkasm::Fail("pair sums %d over %d (splits %d, %d), width %d: gave "
                                       "%d, want %d",
                                       quad(n) / kSums, quad(n) % kSums, quad(n) % 3,
                                       quad(n) / 3 % 3, width, dst[at(n)], want[n]);
                        break;
                    }
                }
            }
        }
    }
}

}  // namespace
