// SPDX-License-Identifier: BSD-2-Clause
// Motion-compensated prediction of whole macroblocks against a per-sample
// model of ISO/IEC 13818-2 7.6 (each output sample fetched from its reference
// field or frame at its own half-sample position), on random reference and
// output content, in 4:2:0, 4:2:2 and 4:4:4 and with both kernel tables.
// Every plane is an exact-size heap allocation, so that a read or write
// outside it shows up in the sanitizer builds.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "picture/mpeg_decoder.h"
#include "slice/dsp.h"
#include "slice/slice_decoder.h"
#include "support/bitstream_writer.h"
#include "support/es_splitter.h"
#include "support/picture_driver.h"

namespace {

constexpr int kW = 64;  // coded_width
constexpr int kH = 96;  // coded_height (frame lines)

uint8_t Avg(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

uint8_t Avg4(int a, int b, int c, int d) {
#if defined(ZR_CASCADE_HALFPEL)
    return Avg(Avg(a, b), Avg(c, d));
#else
    return static_cast<uint8_t>((a + b + c + d + 2) >> 2);
#endif
}

// Three exactly sized, 16-byte aligned planes.
class Frame {
public:
    Frame(int64_t luma, int64_t chroma, uint32_t seed) {
        size_[0] = luma;
        size_[1] = size_[2] = chroma;
        std::mt19937 rng(seed);
        for (int c = 0; c < 3; ++c) {
            plane_[c] = static_cast<uint8_t*>(aligned_alloc(16, size_t(size_[c])));
            for (int64_t i = 0; i < size_[c]; ++i) plane_[c][i] = uint8_t(rng());
        }
    }
    ~Frame() {
        for (uint8_t* p : plane_) free(p);
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    uint8_t* plane(int c) const { return plane_[c]; }
    int64_t size(int c) const { return size_[c]; }
    FramePlanes planes() const { return {plane_[0], plane_[1], plane_[2]}; }
    std::vector<uint8_t> Copy(int c) const { return {plane_[c], plane_[c] + size_[c]}; }

private:
    uint8_t* plane_[3];
    int64_t size_[3];
};

// A sample of one plane at a half-sample position, addressed as a frame
// (mul 1) or as the field of the given parity (mul 2). Samples outside the
// plane read as 0 (the decoder skips such areas; the tests do not use them).
uint8_t Interp(const uint8_t* plane, int64_t size, int L, int mul, int parity, int hx, int hy) {
    auto s = [&](int u, int v) {
        const int64_t at = (int64_t{v} * mul + parity) * L + u;
        return at >= 0 && at < size ? int{plane[at]} : 0;
    };
    const int u = hx >> 1, v = hy >> 1;
    const bool xh = hx & 1, yh = hy & 1;
    if (xh && yh) return Avg4(s(u, v), s(u + 1, v), s(u, v + 1), s(u + 1, v + 1));
    if (xh) return Avg(s(u, v), s(u + 1, v));
    if (yh) return Avg(s(u, v), s(u, v + 1));
    return uint8_t(s(u, v));
}

int HalfAway(int a) { return (a + (a > 0)) >> 1; }
int ThreeHalvesAway(int a) { return (3 * a + (a > 0)) >> 1; }

struct Motion {
    int32_t macroblock_type;
    int32_t motion_type;
    int32_t PMV[8];                           // [r][s][t] at 4r + 2s + t
    int32_t motion_vertical_field_select[4];  // [r][s] at 2r + s
    int32_t dmvector[2];
};

struct Picture {
    int picture_structure;  // 1 top, 2 bottom, 3 frame
    int picture_coding_type;
    int second_field;
    int top_field_first;
};

class PredictionTest : public ::testing::TestWithParam<std::tuple<int, bool>> {
protected:
    void SetUp() override {
        cf_ = std::get<0>(GetParam());
        saved_mask_ = CpuFlagsMask();
        if (std::get<1>(GetParam())) SetCpuFlagsMask(0);
        cw_ = cf_ == 3 ? kW : kW / 2;
        ch_ = cf_ == 1 ? kH / 2 : kH;
        dec_.coded_width = kW;
        dec_.coded_height = kH;
        dec_.mb_width = kW / 16;
        dec_.chroma_format = cf_;
        dec_.chroma_width = cw_;
        dec_.chroma_height = ch_;
        dec_.block_count = cf_ == 1 ? 6 : cf_ == 2 ? 8 : 12;
        fwd_ = NewFrame(1);
        bwd_ = NewFrame(2);
        out_ = NewFrame(3);
    }
    std::unique_ptr<Frame> NewFrame(uint32_t seed) const {
        return std::make_unique<Frame>(kW * kH, cw_ * ch_, seed);
    }
    void TearDown() override { SetCpuFlagsMask(saved_mask_); }
    uint32_t saved_mask_ = kZrCpuAll;

    int L(int c) const { return c == 0 ? kW : cw_; }

    void SetPicture(const Picture& p) {
        dec_.picture_structure = p.picture_structure;
        dec_.picture_coding_type = p.picture_coding_type;
        dec_.second_field = p.second_field;
        dec_.picture_coding_ext_info.top_field_first = uint8_t(p.top_field_first);
        dec_.forward_ref = fwd_->planes();
        dec_.backward_ref = p.picture_coding_type == 3 ? bwd_->planes() : FramePlanes{};
        // The output record of a bottom field addresses the frame's second line.
        const int bottom = p.picture_structure == 2 ? 1 : 0;
        dec_.current_frame = {out_->plane(0) + bottom * kW, out_->plane(1) + bottom * cw_,
                              out_->plane(2) + bottom * cw_};
    }

    void Predict(int x, int y, const Motion& m) {
        slice_.BeginPrediction();
        slice_.PredictMacroblock(x, y, m.macroblock_type, m.motion_type, m.PMV,
                                 m.motion_vertical_field_select, m.dmvector);
    }

    // The expected output planes after predicting the macroblock at (x, y)
    // (y in lines of the picture): the output as it was, with the
    // macroblock's samples replaced by the model's prediction.
    std::vector<uint8_t> Expected(int c, const Picture& p, int x, int y, const Motion& m) const;

    int cf_ = 1, cw_ = 0, ch_ = 0;
    CMPEGDecoder dec_;
    CMPEGSliceDec slice_{&dec_};
    std::unique_ptr<Frame> fwd_, bwd_, out_;
};

std::vector<uint8_t> PredictionTest::Expected(int c, const Picture& p, int x, int y,
                                              const Motion& m) const {
    std::vector<uint8_t> want = out_->Copy(c);
    const bool frame = p.picture_structure == 3;
    const int parity = p.picture_structure == 2 ? 1 : 0;
    const int l = L(c);
    const bool sub_x = c != 0 && cf_ != 3, sub_y = c != 0 && cf_ == 1;
    const int bx = sub_x ? x / 2 : x, by = sub_y ? y / 2 : y;
    const int bw = sub_x ? 8 : 16, bh = sub_y ? 8 : 16;
    const bool fwd_motion = m.macroblock_type & kMacroblockMotionForward;
    const bool bwd_motion = m.macroblock_type & kMacroblockMotionBackward;
    const bool fwd_part = fwd_motion || p.picture_coding_type == 2;
    auto vec = [&](int r, int s, int t) { return m.PMV[4 * r + 2 * s + t]; };
    auto mvfs = [&](int r, int s) { return m.motion_vertical_field_select[2 * r + s]; };
    // The first field of this frame, read from the output planes.
    auto ref_of = [&](int s, int select) -> const uint8_t* {
        if (s == 1) return bwd_->plane(c);
        const bool same = p.picture_coding_type == 2 && p.second_field && select != parity;
        return same ? out_->plane(c) : fwd_->plane(c);
    };
    // One prediction of sample (X, Y) (Y in lines of the addressing).
    auto one = [&](const uint8_t* ref, int mul, int select, int X, int Y, int vx, int vy) {
        const int cvx = sub_x ? vx / 2 : vx, cvy = sub_y ? vy / 2 : vy;
        return int{Interp(ref, out_->size(c), l, mul, select, 2 * X + cvx, 2 * Y + cvy)};
    };
    for (int j = 0; j < bh; ++j) {
        for (int i = 0; i < bw; ++i) {
            const int X = bx + i, Y = by + j;
            const int64_t at = frame ? int64_t{Y} * l + X : (2 * int64_t{Y} + parity) * l + X;
            int value[2] = {-1, -1};  // forward, backward; -1 no prediction
            for (int s = 0; s < 2; ++s) {
                if (s == 0 ? !fwd_part : !bwd_motion) continue;
                const int type = s == 0 && !fwd_motion ? (frame ? 2 : 1) : m.motion_type;
                if (frame) {
                    const int field = Y & 1, fy = Y >> 1;
                    const uint8_t* ref = s == 0 ? fwd_->plane(c) : bwd_->plane(c);
                    if (type == 2) {
                        value[s] = one(ref, 1, 0, X, Y, vec(0, s, 0), vec(0, s, 1));
                    } else if (type == 3 && s == 0) {
                        const int mvx = vec(0, 0, 0), mvy = vec(0, 0, 1) >> 1;
                        const int* dmv = m.dmvector;
                        // [0] top field from bottom, [1] bottom from top.
                        int dpv[2][2];
                        const bool near0 = p.top_field_first;
                        for (int k = 0; k < 2; ++k) {
                            const bool near = (k == 0) == near0;
                            dpv[k][0] = (near ? HalfAway(mvx) : ThreeHalvesAway(mvx)) + dmv[0];
                            dpv[k][1] = (near ? HalfAway(mvy) : ThreeHalvesAway(mvy)) + dmv[1] +
                                        (k == 0 ? -1 : 1);
                        }
                        value[s] = Avg(one(ref, 2, field, X, fy, mvx, mvy),
                                       one(ref, 2, 1 - field, X, fy, dpv[field][0], dpv[field][1]));
                    } else if (type != 0 || s == 1) {
                        const int select = mvfs(field, s);
                        value[s] =
                            one(ref, 2, select, X, fy, vec(field, s, 0), vec(field, s, 1) >> 1);
                    }
                } else if (type == 1 || type == 2) {
                    const int r = type == 2 && j >= bh / 2 ? 1 : 0;
                    const int select = mvfs(r, s);
                    value[s] = one(ref_of(s, select), 2, select, X, Y, vec(r, s, 0), vec(r, s, 1));
                } else if (type == 3 && s == 0) {
                    const int mvx = vec(0, 0, 0), mvy = vec(0, 0, 1);
                    const int dx = HalfAway(mvx) + m.dmvector[0];
                    const int dy = HalfAway(mvy) + m.dmvector[1] + (parity ? 1 : -1);
                    const uint8_t* opposite = p.second_field ? out_->plane(c) : fwd_->plane(c);
                    value[s] = Avg(one(fwd_->plane(c), 2, parity, X, Y, mvx, mvy),
                                   one(opposite, 2, 1 - parity, X, Y, dx, dy));
                }
            }
            // A backward prediction after a forward part is averaged into
            // whatever the output holds then (the old content when the forward
            // part formed nothing).
            if (fwd_part && value[0] < 0 && value[1] >= 0) value[0] = want[size_t(at)];
            if (value[0] >= 0 && value[1] >= 0)
                want[size_t(at)] = Avg(value[0], value[1]);
            else if (value[0] >= 0 || value[1] >= 0)
                want[size_t(at)] = uint8_t(value[0] >= 0 ? value[0] : value[1]);
        }
    }
    return want;
}

struct Case {
    const char* name;
    Picture picture;
    Motion motion;
};

constexpr int32_t kF = kMacroblockMotionForward, kB = kMacroblockMotionBackward;

// Frame-picture macroblocks at (16, 32), field-picture ones at (16, 16); all
// vectors stay inside the reference.
const Case kCases[] = {
    {"frame full-sample", {3, 2, 0, 1}, {kF, 2, {4, -6}, {}, {}}},
    {"frame half H", {3, 2, 0, 1}, {kF, 2, {3, 0}, {}, {}}},
    {"frame half V", {3, 2, 0, 1}, {kF, 2, {0, 5}, {}, {}}},
    {"frame half HV", {3, 2, 0, 1}, {kF, 2, {-3, 7}, {}, {}}},
    {"chroma vector -3", {3, 2, 0, 1}, {kF, 2, {-3, -3}, {}, {}}},
    {"P skipped (zero vector)", {3, 2, 0, 1}, {0, 0, {}, {}, {}}},
    {"B forward only", {3, 3, 0, 1}, {kF, 2, {5, 3}, {}, {}}},
    {"B backward only", {3, 3, 0, 1}, {kB, 2, {0, 0, -1, -2}, {}, {}}},
    {"B both", {3, 3, 0, 1}, {kF | kB, 2, {5, 3, -1, -2}, {}, {}}},
    {"frame field-based", {3, 2, 0, 1}, {kF, 1, {3, 5, 0, 0, -2, -4}, {1, 0, 0, 0}, {}}},
    {"frame field-based B both",
     {3, 3, 0, 1},
     {kF | kB, 1, {3, 5, -1, 2, -2, -4, 7, -3}, {1, 0, 0, 1}, {}}},
    {"frame reserved motion_type, B both",
     {3, 3, 0, 1},
     {kF | kB, 0, {3, 5, -1, 2, -2, -4, 7, -3}, {1, 1, 0, 0}, {}}},
    {"frame dual prime, top first", {3, 2, 0, 1}, {kF, 3, {4, 4}, {}, {1, -1}}},
    {"frame dual prime, bottom first", {3, 2, 0, 0}, {kF, 3, {-5, 6}, {}, {0, 1}}},
    {"top field from bottom", {1, 2, 0, 1}, {kF, 1, {3, -3}, {1}, {}}},
    {"bottom field from top", {2, 2, 0, 1}, {kF, 1, {-2, 5}, {0}, {}}},
    {"bottom field P skipped", {2, 2, 0, 1}, {0, 0, {}, {1}, {}}},
    {"field 16x8", {2, 2, 0, 1}, {kF, 2, {1, 1, 0, 0, -4, 2}, {0, 0, 1, 0}, {}}},
    {"field 16x8 B both", {1, 3, 0, 1}, {kF | kB, 2, {1, 1, 2, -1, -4, 2, 3, 3}, {0, 1, 1, 0}, {}}},
    {"second field, bottom from first", {2, 2, 1, 1}, {kF, 1, {3, 1}, {0}, {}}},
    {"second field, bottom from reference", {2, 2, 1, 1}, {kF, 1, {3, 1}, {1}, {}}},
    {"second field, top from first", {1, 2, 1, 0}, {kF, 1, {-1, -2}, {1}, {}}},
    {"second field 16x8 mixed", {2, 2, 1, 1}, {kF, 2, {1, 1, 0, 0, -4, 3}, {0, 0, 1, 0}, {}}},
    {"second field of a B frame", {2, 3, 1, 1}, {kF, 1, {3, 1}, {0}, {}}},
    {"field dual prime, first field", {1, 2, 0, 1}, {kF, 3, {3, -2}, {}, {-1, 1}}},
    {"field dual prime, second field", {2, 2, 1, 1}, {kF, 3, {-1, 1}, {}, {1, -1}}},
};

TEST_P(PredictionTest, MacroblockMatchesPerSampleModel) {
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        out_ = NewFrame(3);
        SetPicture(k.picture);
        const int x = 16, y = k.picture.picture_structure == 3 ? 32 : 16;
        std::vector<uint8_t> want[3];
        for (int c = 0; c < 3; ++c) want[c] = Expected(c, k.picture, x, y, k.motion);
        Predict(x, y, k.motion);
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(c);
            EXPECT_TRUE(0 == memcmp(want[c].data(), out_->plane(c), want[c].size()));
        }
    }
}

// Bounds test and end-of-plane rule. Every row of the luma macroblock is
// either predicted (as the model says) or left as it was; `rows` tells which:
// 'a' all predicted, 'n' none, 'e' only the even rows (frame lines y, y+2..).
struct BoundsCase {
    const char* name;
    int picture_structure;
    int x, y;
    int32_t dx, dy;
    char rows;
    int field_motion_type = 1;
};

const BoundsCase kBounds[] = {
    {"left edge, dx -1", 3, 0, 32, -1, 0, 'n'},
    {"right edge, dx 0", 3, kW - 16, 32, 0, 0, 'a'},
    {"right edge, dx 2", 3, kW - 16, 32, 2, 0, 'n'},
    // The half-sample column would be the first byte of the next plane line.
    {"right edge, dx 1", 3, kW - 16, 32, 1, 0, 'n'},
    {"right edge, dx 1, field", 1, kW - 16, 16, 1, 0, 'n'},
    {"right edge, dx -1", 3, kW - 16, 32, -1, 0, 'a'},
    {"top edge, dy -1", 3, 16, 0, 0, -1, 'n'},
    {"bottom edge, dy 0", 3, 16, kH - 16, 0, 0, 'a'},
    {"bottom edge, dy 2", 3, 16, kH - 16, 0, 2, 'n'},
    // The odd lines' half-sample row would be the line below the plane.
    {"bottom edge, dy 1", 3, 16, kH - 16, 0, 1, 'e'},
    // The half-sample column lies outside the lines: no row is predicted.
    {"last column of last line", 3, kW - 16, kH - 16, 1, 0, 'n'},
    {"field limit passes", 1, 16, kH / 2 - 16, 0, 0, 'a'},
    {"field limit fails", 1, 16, kH / 2 - 16, 0, 2, 'n'},
    {"field half-sample past the last field line", 1, 16, kH / 2 - 16, 0, 1, 'n'},
    {"bottom field, last column of last line", 2, kW - 16, kH / 2 - 16, 1, 0, 'n'},
    {"huge positive", 3, 16, 32, INT32_MAX, INT32_MAX, 'n'},
    {"huge negative", 3, 16, 32, INT32_MIN, INT32_MIN, 'n'},
    {"huge field", 2, 16, 16, INT32_MIN + 1, INT32_MAX - 1, 'n'},
    // The test counts 16 rows for the upper 16x8 half too, although its 8
    // rows would lie inside.
    {"16x8 upper half counts 16 rows", 1, 16, kH / 2 - 16, 0, 2, 'n', 2},
};

TEST_P(PredictionTest, OutOfBoundsAreasAreSkipped) {
    for (const BoundsCase& k : kBounds) {
        SCOPED_TRACE(k.name);
        const Picture pic{k.picture_structure, 2, 0, 1};
        SetPicture(pic);
        // Field motion from the same parity (the bottom field's last line is
        // the plane's last line).
        const int select = k.picture_structure == 2 ? 1 : 0;
        const Motion m{kF,
                       k.picture_structure == 3 ? 2 : k.field_motion_type,
                       {k.dx, k.dy, 0, 0, k.dx, k.dy},
                       {select, 0, select},
                       {}};
        const std::vector<uint8_t> before = out_->Copy(0);
        const std::vector<uint8_t> model = k.rows == 'n' ? before : Expected(0, pic, k.x, k.y, m);
        Predict(k.x, k.y, m);
        const bool frame = k.picture_structure == 3;
        for (int j = 0; j < 16; ++j) {
            const int line = frame ? k.y + j : 2 * (k.y + j) + select;
            const bool predicted = k.rows == 'a' || (k.rows == 'e' && j % 2 == 0);
            const uint8_t* want = (predicted ? model : before).data() + line * kW + k.x;
            EXPECT_EQ(0, memcmp(want, out_->plane(0) + line * kW + k.x, 16)) << "row " << j;
        }
        // Nothing else changed.
        for (int line = 0; line < kH; ++line) {
            const int j = frame ? line - k.y : (line - select) / 2 - k.y;
            const bool in_mb = j >= 0 && j < 16 && (frame || (line - select) % 2 == 0);
            for (int i = 0; i < kW; ++i) {
                if (!in_mb || i < k.x || i >= k.x + 16) {
                    ASSERT_EQ(before[size_t(line * kW + i)], out_->plane(0)[line * kW + i]);
                }
            }
        }
    }
}

// In the second field of a P frame the first field is read from the output
// planes, whose other lines are the field being decoded, written by other
// workers at the same time. At the right edge the half-sample column of a
// first-field line is the first sample of the next plane line, a line of the
// current field: such an area must be skipped, so the prediction may not
// depend on any current-field sample outside the macroblock.
TEST_P(PredictionTest, SecondFieldReadsNothingOfItsOwnField) {
    struct EdgeCase {
        const char* name;
        int picture_structure;
        Motion motion;
    };
    // Vectors from the first field (select = opposite parity) with a
    // horizontal half-sample at x = W - 16.
    const EdgeCase cases[] = {
        {"bottom, dual prime", 2, {kF, 3, {0, 30}, {}, {1, 0}}},
        {"bottom, field", 2, {kF, 1, {1, 4}, {0}, {}}},
        {"bottom, 16x8", 2, {kF, 2, {1, -2, 0, 0, 1, 6}, {0, 0, 0, 0}, {}}},
        {"top, dual prime", 1, {kF, 3, {0, -2}, {}, {1, 0}}},
        {"top, field", 1, {kF, 1, {1, 0}, {1}, {}}},
    };
    const int x = kW - 16, y = 16;
    for (const EdgeCase& k : cases) {
        SCOPED_TRACE(k.name);
        const int parity = k.picture_structure == 2 ? 1 : 0;
        std::vector<uint8_t> got[2][3];
        for (int run = 0; run < 2; ++run) {
            out_ = NewFrame(3);
            // The second run changes every current-field sample outside
            // the macroblock.
            for (int c = 0; run == 1 && c < 3; ++c) {
                const bool sub_x = c != 0 && cf_ != 3, sub_y = c != 0 && cf_ == 1;
                const int bx = sub_x ? x / 2 : x, by = sub_y ? y / 2 : y;
                const int bw = sub_x ? 8 : 16, bh = sub_y ? 8 : 16;
                const int lines = int(out_->size(c) / L(c));
                for (int line = parity; line < lines; line += 2)
                    for (int i = 0; i < L(c); ++i) {
                        const int fy = line / 2;
                        if (fy >= by && fy < by + bh && i >= bx && i < bx + bw) continue;
                        out_->plane(c)[line * L(c) + i] ^= 0x5A;
                    }
            }
            SetPicture(Picture{k.picture_structure, 2, 1, 1});
            Predict(x, y, k.motion);
            for (int c = 0; c < 3; ++c) got[run][c] = out_->Copy(c);
        }
        for (int c = 0; c < 3; ++c) {
            const bool sub_x = c != 0 && cf_ != 3, sub_y = c != 0 && cf_ == 1;
            const int bx = sub_x ? x / 2 : x, by = sub_y ? y / 2 : y;
            const int bw = sub_x ? 8 : 16, bh = sub_y ? 8 : 16;
            for (int j = 0; j < bh; ++j) {
                const size_t at = size_t((2 * (by + j) + parity) * L(c) + bx);
                EXPECT_EQ(0, memcmp(&got[0][c][at], &got[1][c][at], size_t(bw)))
                    << "plane " << c << " row " << j;
            }
        }
    }
}

TEST_P(PredictionTest, MissingReferencePredictsNothing) {
    const Picture p_pic{3, 2, 0, 1};
    SetPicture(p_pic);
    dec_.forward_ref = FramePlanes{};
    const std::vector<uint8_t> before = out_->Copy(0);
    Predict(16, 32, Motion{kF, 2, {2, 2}, {}, {}});
    EXPECT_EQ(before, out_->Copy(0));

    // B with both directions, backward absent: the forward prediction alone.
    const Picture b_pic{3, 3, 0, 1};
    SetPicture(b_pic);
    const Motion forward_only{kF, 2, {3, 3}, {}, {}};
    const std::vector<uint8_t> want = Expected(0, b_pic, 16, 32, forward_only);
    dec_.backward_ref = FramePlanes{};
    Predict(16, 32, Motion{kF | kB, 2, {3, 3, 1, 1}, {}, {}});
    EXPECT_EQ(want, out_->Copy(0));
}

TEST_P(PredictionTest, BackwardAveragesIntoOldContentWhenForwardIsSkipped) {
    const Picture pic{3, 3, 0, 1};
    SetPicture(pic);
    const Motion backward{kB, 2, {0, 0, 3, -1}, {}, {}};
    const std::vector<uint8_t> before = out_->Copy(0);
    const std::vector<uint8_t> stored = Expected(0, pic, 16, 32, backward);
    Predict(16, 32, Motion{kF | kB, 2, {-200, 0, 3, -1}, {}, {}});
    for (int j = 0; j < 16; ++j)
        for (int i = 16; i < 32; ++i) {
            const size_t at = size_t((32 + j) * kW + i);
            ASSERT_EQ(Avg(before[at], stored[at]), out_->plane(0)[at]);
        }
}

// Every small vector at the corners of the picture, for every motion type of
// frame and field pictures, forward and both directions. Each area is formed
// or skipped whole by the bounds rules; under the sanitizers (the planes are
// exact-size allocations) a byte read outside a reference plane is reported,
// and in every build no sample outside the macroblock may change.
TEST_P(PredictionTest, VectorsAtThePictureCornersStayInsideThePlanes) {
    const Picture kPictures[] = {{3, 2, 0, 1}, {3, 3, 0, 0}, {1, 2, 0, 1},
                                 {2, 2, 1, 1}, {1, 3, 0, 1}, {2, 2, 0, 0}};
    const int hs = cf_ == 3 ? 0 : 1, vs = cf_ == 1 ? 1 : 0;
    for (const Picture& pic : kPictures) {
        SetPicture(pic);
        const bool frame = pic.picture_structure == 3;
        const int bottom = pic.picture_structure == 2 ? 1 : 0;
        const int last_y = (frame ? kH : kH / 2) - 16;
        // Frame pictures: field, frame, dual prime; field pictures: field,
        // 16x8, dual prime (P only).
        for (int motion_type = 1; motion_type <= 3; ++motion_type) {
            const int32_t type = motion_type == 3 || pic.picture_coding_type == 2 ? kF : kF | kB;
            for (int x : {0, kW - 16})
                for (int y : {0, last_y})
                    for (int32_t dy = -17; dy <= 17; ++dy)
                        for (int32_t dx = -17; dx <= 17; ++dx) {
                            SCOPED_TRACE(testing::Message()
                                         << "structure " << pic.picture_structure << " type "
                                         << motion_type << " at " << x << "," << y << " vector "
                                         << dx << "," << dy);
                            const Motion m{type,
                                           motion_type,
                                           {dx, dy, -dx, dy, dy, dx, dx, -dy},
                                           {1, 0, 0, 1},
                                           {1, -1}};
                            std::vector<uint8_t> before[3];
                            for (int c = 0; c < 3; ++c) before[c] = out_->Copy(c);
                            Predict(x, y, m);
                            // What the planes held, with the macroblock's
                            // samples taken from the output.
                            for (int c = 0; c < 3; ++c) {
                                const int cx = c ? x >> hs : x, cy = c ? y >> vs : y;
                                const int n = c ? 16 >> hs : 16, rows = c ? 16 >> vs : 16;
                                for (int j = 0; j < rows; ++j) {
                                    const int64_t line = frame ? cy + j : 2 * (cy + j) + bottom;
                                    const size_t at = size_t(line * L(c) + cx);
                                    memcpy(&before[c][at], out_->plane(c) + at, size_t(n));
                                }
                                ASSERT_EQ(before[c], out_->Copy(c)) << "plane " << c;
                            }
                        }
        }
    }
}

std::string ParamName(const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
    static const char* const kFormats[] = {"", "yuv420", "yuv422", "yuv444"};
    return std::string(kFormats[std::get<0>(info.param)]) +
           (std::get<1>(info.param) ? "_scalar" : "_best");
}

INSTANTIATE_TEST_SUITE_P(ChromaFormatsAndKernels, PredictionTest,
                         ::testing::Combine(::testing::Values(1, 2, 3), ::testing::Bool()),
                         ParamName);

// The 2-D half-sample value is (a + b + c + d + 2) >> 2; the cascade build's
// avg(avg(a, b), avg(c, d)) is one more for 0, 1 over 0, 0 and 1, 2 over 1, 1.
TEST(PredictionKernels, TwoDimensionalHalfSampleRounding) {
    struct Sample {
        uint8_t a, b, c, d, dest;
        int kernel;
        uint8_t cascade, exact;
    };
    const Sample kSamples[] = {
        {0, 1, 0, 0, 0, kPredHalfHV, 1, 0},
        {1, 2, 1, 1, 0, kPredHalfHV, 2, 1},
        {0, 1, 0, 0, 0, kPredHalfHVAvg, 1, 0},
        {255, 255, 255, 254, 0, kPredHalfHVAvg, 128, 128},
    };
    const uint32_t saved_mask = CpuFlagsMask();
    for (bool scalar : {true, false}) {
        SetCpuFlagsMask(scalar ? 0 : saved_mask);
        for (const Sample& s : kSamples) {
            alignas(16) uint8_t src[2][32] = {};
            alignas(16) uint8_t dst[16];
            for (int i = 0; i < 16; i += 2) {
                src[0][i] = s.a, src[0][i + 1] = s.b;
                src[1][i] = s.c, src[1][i + 1] = s.d;
            }
            memset(dst, s.dest, sizeof(dst));
            g_predict_dsp->predict[s.kernel](src[0], dst, 16, 1, 32, 32);
#if defined(ZR_CASCADE_HALFPEL)
            EXPECT_EQ(s.cascade, dst[0]) << (scalar ? "scalar" : "best");
#else
            EXPECT_EQ(s.exact, dst[0]) << (scalar ? "scalar" : "best");
#endif
        }
    }
    SetCpuFlagsMask(saved_mask);
}

}  // namespace

namespace {

// A whole P frame of two field pictures, decoded by the worker pool: in the
// bottom (second) field every row ends with a dual-prime macroblock whose
// opposite-parity area reads the top field at the right edge with a
// horizontal half-sample, so its 17th column would be the first sample of
// bottom-field lines that other workers are writing (the thread sanitizer
// build reports that as a race) and, for the last row, of the store's spare
// lines below the picture, which nothing writes. The decoded bottom field
// must not depend on what those spare lines held.
struct FieldPairStream {
    MpegSequenceInfo seq{};
    MpegSequenceExtInfo ext{};
    std::vector<std::vector<uint8_t>> pictures;  // I frame, P top field, P bottom field
};

FieldPairStream MakeFieldPairStream(int width, int height) {
    zrtest::SequenceSpec spec;
    spec.horizontal_size = width;
    spec.vertical_size = height;
    spec.progressive_sequence = false;
    zrtest::MpegWriter w(spec);
    w.SequenceHeader();
    auto block = [](int x, int y, int b) {
        return zrtest::FlatIntraBlock((x * 7 + y * 13 + b * 5) % 64, 0);
    };
    zrtest::PictureSpec i_frame;
    i_frame.progressive_frame = false;
    w.Picture(i_frame);
    w.IntraPicture(8, block);
    const int field_rows = w.MbHeight() / 2;
    for (int structure : {1, 2}) {
        zrtest::PictureSpec p;
        p.picture_coding_type = zrtest::kPPicture;
        p.temporal_reference = 1;
        p.picture_structure = structure;
        p.frame_pred_frame_dct = false;
        p.progressive_frame = false;
        p.f_code[0][0] = p.f_code[0][1] = 3;
        w.Picture(p);
        for (int y = 0; y < field_rows; ++y) {
            w.Slice(y, 8);
            for (int x = 0; x < w.MbWidth(); ++x) {
                zrtest::MacroblockSpec mb;
                if (structure == 2 && x == w.MbWidth() - 1) {
                    // Opposite-parity vector (1, 16): half a sample right
                    // of the last column, eight field lines down.
                    mb.kind = zrtest::MacroblockKind::kMotion;
                    mb.motion.forward = true;
                    mb.motion.motion_type = 3;
                    mb.motion.vector[0][0][0] = 0;
                    mb.motion.vector[0][0][1] = 30;
                    mb.motion.dmvector[0] = 1;
                } else {
                    for (int b = 0; b < w.BlockCount(); ++b)
                        mb.blocks.push_back(block(x, y + 3 * structure, b));
                }
                w.Macroblock(mb);
            }
        }
        w.EndPicture();
    }
    w.SequenceEnd();
    FieldPairStream t;
    const std::vector<uint8_t>& bytes = w.Bytes();
    for (const zrtest::EsItem& item : zrtest::SplitElementaryStream(bytes.data(), bytes.size())) {
        if (item.is_sequence) {
            t.seq = item.sequence;
            t.ext = item.extension;
        } else {
            t.pictures.emplace_back(bytes.begin() + ptrdiff_t(item.offset),
                                    bytes.begin() + ptrdiff_t(item.offset + item.length));
        }
    }
    return t;
}

TEST(FieldPairPrediction, SecondFieldAtTheRightEdgeReadsOnlyTheFirstField) {
    constexpr int kWidth = 64, kHeight = 512;
    const FieldPairStream t = MakeFieldPairStream(kWidth, kHeight);
    ASSERT_EQ(t.pictures.size(), 3u);
    std::vector<uint8_t> bottom_field[2];
    for (int run = 0; run < 2; ++run) {
        zrtest::DecoderHolder holder;
        IZrMpegKernelDecoder* d = holder.decoder;
        ASSERT_NE(d, nullptr);
        d->SetSequence(&t.seq, &t.ext, 0);
        int32_t size[3];
        d->GetPlaneSizes(&size[0], &size[1], &size[2]);
        const int32_t pitch[3] = {kWidth, kWidth / 2, kWidth / 2};
        // Two frame stores of exactly the reported sizes.
        std::vector<uint8_t> store[2][3];
        FramePlanes planes[2];
        for (int s = 0; s < 2; ++s) {
            for (int c = 0; c < 3; ++c) store[s][c].assign(size_t(size[c]), c ? 128 : 16);
            planes[s] = FramePlanes{store[s][0].data(), store[s][1].data(), store[s][2].data()};
        }
        // The second run fills the spare lines below the picture differently.
        for (int c = 0; run == 1 && c < 3; ++c) {
            const size_t picture_bytes = size_t(pitch[c]) * (c ? kHeight / 2 : kHeight);
            for (size_t i = picture_bytes; i < store[1][c].size(); ++i) store[1][c][i] = 0xEE;
        }
        const std::vector<uint8_t>& i_frame = t.pictures[0];
        const std::vector<uint8_t>& top = t.pictures[1];
        const std::vector<uint8_t>& bottom = t.pictures[2];
        ASSERT_EQ(d->DecodePicture(i_frame.data(), uint32_t(i_frame.size()), &planes[0], nullptr,
                                   nullptr),
                  1);
        ASSERT_EQ(
            d->DecodePicture(top.data(), uint32_t(top.size()), &planes[1], &planes[0], nullptr), 1);
        FramePlanes second = planes[1];
        second.y += pitch[0];
        second.cb += pitch[1];
        second.cr += pitch[2];
        ASSERT_EQ(
            d->DecodePicture(bottom.data(), uint32_t(bottom.size()), &second, &planes[0], nullptr),
            1);
        for (int c = 0; c < 3; ++c) {
            const int lines = c ? kHeight / 2 : kHeight;
            for (int line = 1; line < lines; line += 2)
                bottom_field[run].insert(bottom_field[run].end(),
                                         store[1][c].begin() + ptrdiff_t(line) * pitch[c],
                                         store[1][c].begin() + ptrdiff_t(line + 1) * pitch[c]);
        }
    }
    EXPECT_TRUE(bottom_field[0] == bottom_field[1]);
}

}  // namespace
