// SPDX-License-Identifier: BSD-2-Clause
// The camera-like field-picture stream: its content model and rate control
// over the test-support bitstream writer.
#include "support/camera_field_stream.h"

#include <algorithm>
#include <cmath>

#include "support/bitstream_writer.h"
#include "support/camera_draws.h"

namespace zrtest {
namespace {

constexpr int kGopFrames = 12;
constexpr int kFCode = 4;  // vectors within [-128, 127] half samples
constexpr int kIntraDcPrecision = 1;

// Share of the bit rate a field of each kind takes, relative to the mean.
enum Kind { kIField, kPField, kBField, kKinds };
constexpr double kWeight[kKinds] = {4.0, 1.5, 0.7};

class FieldStream {
public:
    FieldStream(const CameraFieldSettings& o, const SequenceSpec& seq)
        : o_(o),
          w_(seq),
          draws_(o.seed),
          width_(w_.MbWidth() * 16),
          field_height_(w_.MbHeight() * 8) {
        w_.StopModel();
        // Fields of one GOP: the I field, the P field of the I frame, 3 P
        // frames and 8 B frames of two fields each.
        const double units = kWeight[kIField] + 7 * kWeight[kPField] + 16 * kWeight[kBField];
        const double bits_per_field = o.mbit * 1e6 / 50;
        for (int k = 0; k < kKinds; ++k)
            target_[k] = bits_per_field * 2 * kGopFrames * kWeight[k] / units;
        // More bits a macroblock code more of its blocks, as encoders do (in
        // proportion here): the share of coded blocks is then near FFmpeg's
        // at 1080 lines, 25 Mb/s (about 120 bits a macroblock, 46% of the
        // blocks coded) and 576 lines, 8 Mb/s (about 200 bits, 71%).
        const double bits_per_macroblock = bits_per_field * 2 / (w_.MbWidth() * w_.MbHeight());
        coded_share_ = std::clamp(bits_per_macroblock / 122, 0.5, 1.7);
    }

    void Write() {
        // Display order within a GOP: I0 B1 B2 P3 ... P9 B10 B11; coded as
        // I2 B0 B1 P5 B3 B4 ... (temporal references), the leading B frames
        // predicted from the previous GOP's last P frame (none in the first,
        // closed GOP: backward prediction only).
        int frame = 0;  // display number of the first frame of the GOP
        for (int g = 0; g < o_.gops; ++g, frame += kGopFrames) {
            w_.SequenceHeader();
            w_.GroupOfPictures(g == 0);
            const int previous_anchor = frame - 1;
            Frame(kIField, frame + 2, 2, -1, -1);
            for (int b = 0; b < 2; ++b)
                Frame(kBField, frame + b, b, g ? previous_anchor : -1, frame + 2);
            for (int a = 5; a < kGopFrames; a += 3) {
                Frame(kPField, frame + a, a, frame + a - 3, -1);
                for (int b = a - 2; b < a; ++b)
                    Frame(kBField, frame + b, b, frame + a - 3, frame + a);
            }
        }
        w_.SequenceEnd();
    }

    const std::vector<uint8_t>& Bytes() const { return w_.Bytes(); }
    CameraFieldStats stats;

private:
    // One frame as two field pictures, top field first. forward and
    // backward are the display numbers of the reference frames (-1: none).
    void Frame(Kind kind, int n, int temporal_reference, int forward, int backward) {
        for (int parity = 0; parity < 2; ++parity) {
            PictureSpec p;
            p.temporal_reference = temporal_reference;
            p.picture_structure = 1 + parity;
            p.top_field_first = false;  // always 0 in field pictures
            p.frame_pred_frame_dct = false;
            p.progressive_frame = false;
            p.intra_dc_precision = kIntraDcPrecision;
            p.q_scale_type = true;
            p.intra_vlc_format = true;
            p.alternate_scan = true;
            Kind field_kind = kind;
            if (kind == kIField && parity == 1) field_kind = kPField;  // predicted from the I field
            p.picture_coding_type = field_kind == kIField   ? kIPicture
                                    : field_kind == kPField ? kPPicture
                                                            : kBPicture;
            if (field_kind != kIField) p.f_code[0][0] = p.f_code[0][1] = kFCode;
            if (field_kind == kBField) p.f_code[1][0] = p.f_code[1][1] = kFCode;
            const size_t before = w_.Bytes().size();
            w_.Picture(p);
            Field(field_kind, n, parity, kind == kIField, forward, backward);
            w_.EndPicture();
            // Rate control: scale the coefficient count towards the target.
            const double bits = double(w_.Bytes().size() - before) * 8;
            density_[field_kind] *= std::clamp(std::pow(target_[field_kind] / bits, 0.7), 0.5, 2.0);
            density_[field_kind] = std::clamp(density_[field_kind], 0.3, 40.0);
        }
    }

    // Camera velocity at field time t, in frame samples a field: a slow pan
    // and tilt, and inside a disc drifting across the picture an object
    // moving its own way.
    void Velocity(double t, int x, int y, double v[2]) {
        v[0] = 2.5 * std::sin(t / 60.0) + 0.8;
        v[1] = 1.2 * std::cos(t / 45.0);
        const double cx = width_ * (0.5 + 0.3 * std::sin(t / 80.0)),
                     cy = field_height_ * (1.0 + 0.4 * std::cos(t / 70.0));
        const double dx = x - cx, dy = 2 * y - cy;
        if (dx * dx + dy * dy < 0.06 * width_ * width_) {
            v[0] += -4.0 * std::cos(t / 30.0);
            v[1] += 2.0 * std::sin(t / 25.0);
        }
    }

    // The vector (half samples; vertical in half field lines) from a field
    // of parity `parity` at field time t to the field `ref_parity` at field
    // time ref_t, for the 16 x h block at (x0, y0) of the field, kept inside
    // the reference field.
    void Vector(double t, int parity, double ref_t, int ref_parity, int x0, int y0, int h,
                int out[2]) {
        double v[2];
        Velocity(t, x0 + 8, y0 + h / 2, v);
        const double d = t - ref_t;
        int vx = int(std::lround(2 * v[0] * d)),
            vy = int(std::lround(v[1] * d)) + (parity - ref_parity);
        if (draws_.Below(10) < 3) vx += draws_.Below(3) - 1;
        if (draws_.Below(10) < 3) vy += draws_.Below(3) - 1;
        const int range = 16 << (kFCode - 1);
        vx = std::clamp(vx, std::max(-range, -2 * x0), std::min(range - 1, 2 * (width_ - 16 - x0)));
        vy = std::clamp(vy, std::max(-range, -2 * y0),
                        std::min(range - 1, 2 * (field_height_ - h - y0)));
        out[0] = vx;
        out[1] = vy;
    }

    static bool Inside(const int v[2], int x0, int y0, int h, int ref_w, int ref_h) {
        return x0 + (v[0] >> 1) >= 0 && x0 + (v[0] >> 1) + 16 + (v[0] & 1) <= ref_w &&
               y0 + (v[1] >> 1) >= 0 && y0 + (v[1] >> 1) + h + (v[1] & 1) <= ref_h;
    }

    // Run/level pairs of one block, counted.
    void Coefficients(int count, int first, BlockSpec& block) {
        draws_.Coefficients(count, first, block);
        stats.coefficients += long(block.coefficients.size());
        ++stats.coded_blocks;
    }

    // The picture's content as DC levels: a smooth pattern moving with the pan.
    int Dc(int x, int y, double t) {
        const double s = x + 2.0 * t, r = 2 * y + 0.8 * t;
        const double value =
            128 + 60 * std::sin(s / 90.0) * std::cos(r / 60.0) + 25 * std::sin((s + r) / 23.0);
        return std::clamp(int(value), 16, 235) << kIntraDcPrecision;
    }

    void IntraMacroblock(MacroblockSpec& mb, int mb_x, int mb_y, double t, double mean) {
        mb.kind = MacroblockKind::kIntra;
        for (int b = 0; b < w_.BlockCount(); ++b) {
            BlockSpec block;
            const int x = mb_x * 16 + (b & 1) * 8, y = mb_y * 16 + (b & 2) * 4;
            block.dc = b < 4 ? Dc(x, y, t) : (128 + draws_.Below(9) - 4) << kIntraDcPrecision;
            Coefficients(draws_.Count(b < 4 ? mean : mean / 2, 0), 1, block);
            mb.blocks.push_back(block);
        }
        ++stats.intra_macroblocks;
    }

    void Field(Kind kind, int n, int parity, bool i_frame, int forward, int backward) {
        const double t = 2 * n + parity;  // field time
        const int rows = field_height_ / 16;
        const int blocks = w_.BlockCount();
        const double mean = density_[kind];
        for (int y = 0; y < rows; ++y) {
            w_.Slice(y, 4 + draws_.Below(7));
            MotionSpec previous;
            bool previous_motion = false;
            int pending_skip = 0;
            for (int x = 0; x < w_.MbWidth(); ++x) {
                ++stats.macroblocks;
                MacroblockSpec mb;
                if (kind == kIField) {
                    IntraMacroblock(mb, x, y, t, mean);
                    w_.Macroblock(mb);
                    continue;
                }
                const bool edge = x == 0 || x == w_.MbWidth() - 1;  // slices begin and end coded
                const int roll = draws_.Below(100);
                // A skipped P macroblock predicts from the field of its own
                // parity, which for the I frame's P field is in the frame
                // before: such fields are left without skips. A skipped B
                // macroblock repeats the previous one's field prediction,
                // which must stay inside the reference here too (after a
                // 16x8 macroblock the peers disagree on it: not skipped).
                bool may_skip =
                    kind == kPField ? !i_frame : previous_motion && previous.motion_type == 1;
                if (kind == kBField && may_skip) {
                    for (int s = 0; s < 2; ++s) {
                        if (s ? previous.backward : previous.forward)
                            may_skip &= Inside(previous.vector[0][s], x * 16, y * 16, 16, width_,
                                               field_height_);
                    }
                }
                if (!edge && may_skip && roll < (kind == kPField ? 4 : 10)) {
                    ++pending_skip;
                    ++stats.skipped_macroblocks;
                    continue;
                }
                mb.address_increment = 1 + pending_skip;
                pending_skip = 0;
                if (roll >= 97) {
                    IntraMacroblock(mb, x, y, t, density_[kIField] * 0.7);
                    w_.Macroblock(mb);
                    previous_motion = false;
                    continue;
                }
                mb.kind = MacroblockKind::kMotion;
                MotionSpec& m = mb.motion;
                if (kind == kPField) {
                    m.forward = true;
                } else {
                    const int dir = draws_.Below(100);
                    m.forward = dir < 65 && forward >= 0;
                    m.backward = dir >= 35 || forward < 0;
                }
                m.motion_type = draws_.Below(100) < 15 ? 2 : 1;  // 16x8 or field prediction
                for (int s = 0; s < 2; ++s) {
                    if (!(s ? m.backward : m.forward)) continue;
                    const int ref_frame = s ? backward : kind == kPField && i_frame ? n : forward;
                    for (int r = 0; r < (m.motion_type == 2 ? 2 : 1); ++r) {
                        int ref_parity = draws_.Below(100) < 60 ? parity : 1 - parity;
                        // The P field of the I frame predicts from its I field;
                        // the second P field of a P frame may use its first.
                        if (kind == kPField && i_frame) ref_parity = 0;
                        double ref_t = 2 * ref_frame + ref_parity;
                        if (kind == kPField && !i_frame && parity == 1 && ref_parity == 0)
                            ref_t = 2 * n;
                        const int h = m.motion_type == 2 ? 8 : 16;
                        Vector(t, parity, ref_t, ref_parity, x * 16, y * 16 + 8 * r, h,
                               m.vector[r][s]);
                        m.field_select[r][s] = ref_parity;
                    }
                }
                // Coded blocks: luma more often than chroma.
                for (int b = 0; b < blocks; ++b) {
                    const double p = std::min(1.0, (b < 4 ? 0.75 : 0.45) * coded_share_) *
                                     (kind == kBField ? 0.6 : 1.0);
                    if (draws_.Uniform() >= p) continue;
                    BlockSpec block;
                    Coefficients(draws_.Count(b < 4 ? mean : mean / 2, 1), 0, block);
                    mb.coded_block_pattern |= 1u << (blocks - 1 - b);
                    mb.blocks.push_back(block);
                }
                w_.Macroblock(mb);
                previous = m;
                previous_motion = true;
            }
        }
    }

    CameraFieldSettings o_;
    MpegWriter w_;
    CameraDraws draws_;
    int width_, field_height_;  // coded sizes of a field
    double target_[kKinds] = {};
    double coded_share_ = 1;              // scales the chance that a block is coded
    double density_[kKinds] = {8, 4, 3};  // mean coefficients of a coded luma block
};

}  // namespace

std::vector<uint8_t> CameraFieldStream(const CameraFieldSettings& settings,
                                       CameraFieldStats* stats) {
    SequenceSpec seq;
    seq.horizontal_size = settings.width;
    seq.vertical_size = settings.height;
    seq.progressive_sequence = false;
    seq.frame_rate_code = 3;                                     // 25 frames a second
    seq.profile_and_level = settings.width > 720 ? 0x44 : 0x48;  // Main profile, High or Main level
    FieldStream stream(settings, seq);
    stream.Write();
    if (stats) *stats = stream.stats;
    return stream.Bytes();
}

}  // namespace zrtest
