// SPDX-License-Identifier: BSD-2-Clause
// zr_frame_stream: writes an interlaced frame-picture benchmark stream whose
// slices need not follow the macroblock rows, over the test-support
// bitstream writer, and prints its bit rate and load. FFmpeg's encoder
// starts a slice at every macroblock row (and at no other place but its
// packet-size limit), so a stream with fewer slices than rows, each running
// on over row ends as some broadcast encoders write them, comes from here.
//
//   zr_frame_stream WIDTHxHEIGHT CHROMA MBIT_PER_S FRAMES GOP SLICES MATRICES OUT.m2v
//
// CHROMA 420 or 422; GOP frames a group (a sequence header starts each);
// SLICES a picture (0: one a macroblock row), or `Nr`: N slices, each one
// whole macroblock row, the other rows left without a slice (which ones
// changes from picture to picture; legal where the profile does not ask
// slices to cover the picture, as the 4:2:2 profile); MATRICES 1 loads quantiser
// matrices in every sequence header. Groups are closed, coded I P B P B ...
// (shown I B P B P ...); the content is a slow pan with a little jitter,
// frame and field prediction, frame and field DCT, and run/level pairs
// drawn to cluster at low frequencies; a simple rate control sets the
// coefficients a coded block carries so that each picture type meets its
// share of the bit rate (25 frames a second). The bytes depend only on the
// arguments.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/bitstream_writer.h"
#include "support/camera_draws.h"

namespace {

using namespace zrtest;

struct Settings {
    int width = 1920, height = 1080, chroma = 2, frames = 200, gop = 5, slices = 0;
    double mbit = 50;
    bool matrices = false;
    bool row_slices = false;  // `Nr`: N one-row slices, the other rows without one
};

enum Kind { kI, kP, kB, kKinds };
constexpr double kWeight[kKinds] = {3.0, 1.3, 0.8};
constexpr int kFCode = 5;

Matrix ZigzagRamp(int base, int step) {
    Matrix m;
    for (int i = 0; i < 64; ++i) m[i] = uint8_t(std::min(255, base + step * i / 4));
    m[0] = uint8_t(base);
    return m;
}

class FrameStream {
public:
    FrameStream(const Settings& o, const SequenceSpec& seq)
        : o_(o), w_(seq), draws_(1), width_(w_.MbWidth() * 16), height_(w_.MbHeight() * 16) {
        w_.StopModel();
        const double bits_per_frame = o.mbit * 1e6 / 25;
        const int b = o.gop / 2, p = o.gop - 1 - b;
        const double units = kWeight[kI] + p * kWeight[kP] + b * kWeight[kB];
        for (int k = 0; k < kKinds; ++k) target_[k] = bits_per_frame * o.gop * kWeight[k] / units;
    }

    void Write() {
        for (int first = 0; first < o_.frames; first += o_.gop) {
            const int n = std::min(o_.gop, o_.frames - first);
            w_.SequenceHeader();
            w_.GroupOfPictures(true);
            // Display I0 B1 P2 B3 P4 ...: coded I0 P2 B1 P4 B3 ...
            Picture(kI, 0, -1, -1, first);
            int anchor = 0;
            for (int a = 2; a < n; a += 2) {
                Picture(kP, a, anchor, -1, first);
                Picture(kB, a - 1, anchor, a, first);
                anchor = a;
            }
            if (n % 2 == 0) Picture(kP, n - 1, anchor, -1, first);
        }
        w_.SequenceEnd();
    }

    const std::vector<uint8_t>& Bytes() const { return w_.Bytes(); }
    long long macroblocks = 0, coded_blocks = 0, coefficients = 0;

private:
    // Run/level pairs of one block, counted.
    void Coefficients(int count, int first, BlockSpec& block) {
        draws_.Coefficients(count, first, block);
        coefficients += long(block.coefficients.size());
        ++coded_blocks;
    }

    // A vector (half samples) from display time t to ref_t for the
    // macroblock at (x0, y0), kept inside the reference frame.
    void Vector(double t, double ref_t, int x0, int y0, int out[2]) {
        const double d = t - ref_t;
        int vx = int(std::lround(2 * (3.0 * std::sin(t / 40.0) + 1.0) * d)) + draws_.Below(3) - 1;
        int vy = int(std::lround(2 * (1.5 * std::cos(t / 30.0)) * d)) + draws_.Below(3) - 1;
        const int range = 16 << (kFCode - 1);
        out[0] =
            std::clamp(vx, std::max(-range, -2 * x0), std::min(range - 1, 2 * (width_ - 16 - x0)));
        out[1] =
            std::clamp(vy, std::max(-range, -2 * y0), std::min(range - 1, 2 * (height_ - 16 - y0)));
    }

    int Dc(int x, int y, double t) {
        const double s = x + 3.0 * t, r = y + 1.5 * t;
        const double value =
            128 + 60 * std::sin(s / 90.0) * std::cos(r / 60.0) + 25 * std::sin((s + r) / 23.0);
        return std::clamp(int(value), 16, 235) << 1;  // intra_dc_precision 1
    }

    void Intra(MacroblockSpec& mb, int mb_x, int mb_y, double t, double mean) {
        mb.kind = MacroblockKind::kIntra;
        mb.dct_type = draws_.Below(2);
        for (int b = 0; b < w_.BlockCount(); ++b) {
            BlockSpec block;
            const int x = mb_x * 16 + (b & 1) * 8, y = mb_y * 16 + (b & 2) * 4;
            block.dc = b < 4 ? Dc(x, y, t) : (128 + draws_.Below(9) - 4) << 1;
            Coefficients(draws_.Count(b < 4 ? mean : mean / 2, 0), 1, block);
            mb.blocks.push_back(block);
        }
    }

    void Picture(Kind kind, int n, int forward, int backward, int first) {
        PictureSpec p;
        p.temporal_reference = n;
        p.picture_coding_type = kind == kI ? kIPicture : kind == kP ? kPPicture : kBPicture;
        p.picture_structure = 3;
        p.top_field_first = true;
        p.frame_pred_frame_dct = false;
        p.progressive_frame = false;
        p.intra_dc_precision = 1;
        p.q_scale_type = true;
        p.intra_vlc_format = true;
        p.alternate_scan = true;
        if (kind != kI) p.f_code[0][0] = p.f_code[0][1] = kFCode;
        if (kind == kB) p.f_code[1][0] = p.f_code[1][1] = kFCode;
        const size_t before = w_.Bytes().size();
        w_.Picture(p);
        Slices(kind, first + n, forward < 0 ? -1 : first + forward,
               backward < 0 ? -1 : first + backward);
        w_.EndPicture();
        const double bits = double(w_.Bytes().size() - before) * 8;
        density_[kind] *= std::clamp(std::pow(target_[kind] / bits, 0.7), 0.5, 2.0);
        density_[kind] = std::clamp(density_[kind], 0.3, 40.0);
    }

    void Slices(Kind kind, int t, int forward, int backward) {
        const int mbw = w_.MbWidth(), total = mbw * w_.MbHeight();
        const int slices = o_.slices > 0 ? o_.slices : w_.MbHeight();
        const int blocks = w_.BlockCount();
        const double mean = density_[kind];
        std::vector<int> rows;
        if (o_.row_slices) {
            // The rows that get a slice: all but a random few, in order.
            // The first row always has one: mpeg2dec drops a picture whose
            // first slice starts lower, and it would then decode less.
            for (int r = 0; r < w_.MbHeight(); ++r) rows.push_back(r);
            while (int(rows.size()) > slices)
                rows.erase(rows.begin() + 1 + draws_.Below(int(rows.size()) - 1));
        }
        for (int s = 0; s < slices; ++s) {
            // Slice s covers macroblocks [begin, end): equal runs, over
            // rows, or one whole row.
            int begin = int(int64_t(total) * s / slices);
            int end = int(int64_t(total) * (s + 1) / slices);
            if (o_.row_slices) {
                begin = rows[size_t(s)] * mbw;
                end = begin + mbw;
            }
            w_.Slice(begin / mbw, 4 + draws_.Below(7), begin % mbw);
            // No macroblock is skipped: at 50 Mb/s encoders skip almost none.
            for (int a = begin; a < end; ++a) {
                const int x = a % mbw, y = a / mbw;
                ++macroblocks;
                MacroblockSpec mb;
                if (kind == kI) {
                    Intra(mb, x, y, t, mean);
                    w_.Macroblock(mb);
                    continue;
                }
                if (draws_.Below(100) >= 97) {
                    Intra(mb, x, y, t, density_[kI] * 0.7);
                    w_.Macroblock(mb);
                    continue;
                }
                mb.kind = MacroblockKind::kMotion;
                MotionSpec& m = mb.motion;
                if (kind == kP) {
                    m.forward = true;
                } else {
                    const int dir = draws_.Below(100);
                    m.forward = dir < 65;
                    m.backward = dir >= 35;
                }
                // Frame prediction; field prediction (motion_type 1) with
                // the same vector for both fields, from the same parity.
                m.motion_type = draws_.Below(100) < 20 ? 1 : 2;
                for (int s2 = 0; s2 < 2; ++s2) {
                    if (!(s2 ? m.backward : m.forward)) continue;
                    int v[2];
                    Vector(t, s2 ? backward : forward, x * 16, y * 16, v);
                    if (m.motion_type == 1) {
                        v[1] &= ~3;  // whole field lines: each field vector stays inside
                        for (int r = 0; r < 2; ++r) {
                            m.vector[r][s2][0] = v[0];
                            m.vector[r][s2][1] = v[1] / 2;
                            m.field_select[r][s2] = r;
                        }
                    } else {
                        m.vector[0][s2][0] = v[0];
                        m.vector[0][s2][1] = v[1];
                    }
                }
                for (int b = 0; b < blocks; ++b) {
                    const double chance = (b < 4 ? 0.8 : 0.5) * (kind == kB ? 0.6 : 1.0);
                    if (draws_.Uniform() >= chance) continue;
                    BlockSpec block;
                    Coefficients(draws_.Count(b < 4 ? mean : mean / 2, 1), 0, block);
                    mb.coded_block_pattern |= 1u << (blocks - 1 - b);
                    mb.blocks.push_back(block);
                }
                mb.dct_type = mb.coded_block_pattern && draws_.Below(2);
                w_.Macroblock(mb);
            }
        }
    }

    Settings o_;
    MpegWriter w_;
    CameraDraws draws_;
    int width_, height_;
    double target_[kKinds] = {};
    double density_[kKinds] = {8, 4, 3};
};

bool Parse(int argc, char** argv, Settings& o) {
    if (argc != 9) return false;
    if (std::sscanf(argv[1], "%dx%d", &o.width, &o.height) != 2) return false;
    const int chroma = std::atoi(argv[2]);
    o.chroma = chroma == 420 ? 1 : chroma == 422 ? 2 : 0;
    o.mbit = std::atof(argv[3]);
    o.frames = std::atoi(argv[4]);
    o.gop = std::atoi(argv[5]);
    char* end = nullptr;
    o.slices = int(std::strtol(argv[6], &end, 10));
    o.row_slices = *end == 'r';
    if (*end && std::strcmp(end, "r") != 0) return false;
    o.matrices = std::atoi(argv[7]) != 0;
    const int rows = 2 * ((o.height + 31) / 32);
    return o.width >= 32 && o.width <= 1920 && o.width % 16 == 0 && o.height >= 32 &&
           o.height <= 1152 && o.chroma && o.mbit > 0 && o.frames > 0 && o.gop >= 1 &&
           o.slices >= 0 && o.slices <= (o.row_slices ? rows : rows * (o.width / 16)) &&
           (!o.row_slices || o.slices > 0);
}

}  // namespace

int main(int argc, char** argv) {
    Settings o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: zr_frame_stream WIDTHxHEIGHT 420|422 MBIT_PER_S FRAMES GOP SLICES "
                     "MATRICES OUT.m2v\n"
                     "  (width a multiple of 16, up to 1920x1152; SLICES 0: one a row; Nr: N\n"
                     "  one-row slices, the other rows left without one)\n");
        return 2;
    }
    SequenceSpec seq;
    seq.horizontal_size = o.width;
    seq.vertical_size = o.height;
    seq.chroma_format = o.chroma;
    seq.progressive_sequence = false;
    seq.frame_rate_code = 3;
    // 4:2:2 profile or Main profile, at High level above 576 lines.
    seq.profile_and_level =
        o.chroma == 2 ? (o.height > 608 ? 0x82 : 0x85) : (o.height > 576 ? 0x44 : 0x48);
    if (o.matrices) {
        seq.intra_quantiser_matrix = ZigzagRamp(8, 3);
        seq.non_intra_quantiser_matrix = ZigzagRamp(16, 1);
    }
    FrameStream stream(o, seq);
    stream.Write();
    const std::vector<uint8_t>& bytes = stream.Bytes();
    FILE* f = std::fopen(argv[8], "wb");
    const bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) f = nullptr;
    if (!written || !f) {
        std::fprintf(stderr, "zr_frame_stream: cannot write %s\n", argv[8]);
        return 1;
    }
    std::fprintf(stderr,
                 "zr_frame_stream: %s: %d frames, %.2f Mb/s; %.2f coefficients a coded block, "
                 "%.2f coded blocks a macroblock\n",
                 argv[8], o.frames, double(bytes.size()) * 8 / (o.frames / 25.0) / 1e6,
                 double(stream.coefficients) / double(stream.coded_blocks),
                 double(stream.coded_blocks) / double(stream.macroblocks));
    return 0;
}
