// SPDX-License-Identifier: BSD-2-Clause
// The streams of the test-support bitstream writer. Each targets syntax that
// no encoder available here produces; the contents are deterministic.
#include "support/writer_streams.h"

#include "support/camera_field_stream.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace zrtest {
namespace {

// Deterministic pseudo-random numbers (a 32-bit LCG), so the streams never change.
struct Lcg {
    uint32_t state;
    explicit Lcg(uint32_t seed) : state(seed) {}
    int Next(int n) {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % uint32_t(n));
    }
};

SequenceSpec Mpeg2(int w, int h, int chroma_format = 1, bool progressive = true) {
    SequenceSpec s;
    s.horizontal_size = w;
    s.vertical_size = h;
    s.chroma_format = chroma_format;
    s.progressive_sequence = progressive;
    if (chroma_format != 1) s.profile_and_level = 0x82;  // 4:2:2 profile, High level
    return s;
}

SequenceSpec Mpeg1(int w, int h) {
    SequenceSpec s = Mpeg2(w, h);
    s.mpeg1 = true;
    return s;
}

WriterStream Finish(const std::string& name, MpegWriter& w, const SequenceSpec& s, bool exact) {
    w.SequenceEnd();
    WriterStream ws;
    ws.name = name;
    ws.bytes = w.Bytes();
    ws.intended = w.Frames();
    ws.horizontal_size = s.horizontal_size;
    ws.vertical_size = s.vertical_size;
    ws.chroma_format = s.mpeg1 ? 1 : s.chroma_format;
    ws.intended_exact = exact;
    return ws;
}

// A flat block of a value that varies with position, colour and picture.
BlockSpec PatternBlock(int x, int y, int b, int picture, int precision) {
    int value = 16 + (x * 53 + y * 31 + b * 17 + picture * 41) % 224;
    return FlatIntraBlock(value, precision);
}

// A block with a DC and a few random AC coefficients of small level.
BlockSpec TexturedBlock(Lcg& rng, int precision, int max_level = 6) {
    BlockSpec block = FlatIntraBlock(40 + rng.Next(176), precision);
    int pos = 1;
    int count = 1 + rng.Next(5);
    for (int i = 0; i < count; ++i) {
        int run = rng.Next(i == 0 ? 3 : 10);
        if (pos + run > 63) break;
        int level = 1 + rng.Next(max_level);
        block.coefficients.push_back({run, rng.Next(2) ? level : -level});
        pos += run + 1;
    }
    return block;
}

PictureSpec IPicture(int temporal_reference = 0) {
    PictureSpec p;
    p.temporal_reference = temporal_reference;
    return p;
}

Matrix Ramp(int start, int step) {
    Matrix m;
    for (int i = 0; i < 64; ++i) m[size_t(i)] = uint8_t(std::min(255, start + (i * step) / 4));
    return m;
}

WriterStream DcPrecision(int precision) {
    SequenceSpec s = Mpeg2(64, 48);
    MpegWriter w(s);
    w.SequenceHeader();
    w.GroupOfPictures(true);
    for (int pic = 0; pic < 2; ++pic) {
        PictureSpec p = IPicture(pic);
        p.intra_dc_precision = precision;
        w.Picture(p);
        w.IntraPicture(4 + pic * 20,
                       [&](int x, int y, int b) { return PatternBlock(x, y, b, pic, precision); });
    }
    return Finish("w-dc-precision-" + std::to_string(precision) + ".m2v", w, s, true);
}

// Every run/level pair of a coefficient table, with both signs, two per block,
// after a DC of any value.
WriterStream AllCodes(bool table_one) {
    SequenceSpec s = Mpeg2(128, 64);
    MpegWriter w(s);
    w.SequenceHeader();
    w.GroupOfPictures(true);
    PictureSpec p = IPicture();
    p.intra_vlc_format = table_one;
    p.alternate_scan = table_one;
    p.intra_dc_precision = 3;
    w.Picture(p);
    std::vector<Coefficient> codes;
    for (auto [run, level] : CodedRunLevelPairs(table_one)) {
        codes.push_back({run, level});
        codes.push_back({run, -level});
    }
    size_t next = 0;
    Lcg rng(table_one ? 15 : 14);
    w.IntraPicture(1, [&](int, int, int) {
        BlockSpec block;
        block.dc = rng.Next(2048);
        int last = 0;  // scan position of the last coefficient
        for (int i = 0; i < 2 && next < codes.size() && last + codes[next].run < 63; ++i) {
            last += codes[next].run + 1;
            block.coefficients.push_back(codes[next++]);
        }
        return block;
    });
    return Finish(table_one ? "w-all-codes-table-one.m2v" : "w-all-codes-table-zero.m2v", w, s,
                  false);
}

// Escapes of every form with extreme levels. With an intra matrix of ones the
// dequantised values stay in range; with the default matrix and large
// quantiser scales (saturate) they are clipped to [-2048, 2047].
WriterStream Escapes(bool mpeg1, bool saturate) {
    SequenceSpec s = mpeg1 ? Mpeg1(64, 48) : Mpeg2(64, 48);
    if (!saturate) s.intra_quantiser_matrix = Ramp(1, 0);
    MpegWriter w(s);
    w.SequenceHeader();
    w.GroupOfPictures(true);
    const int extreme = mpeg1 ? 255 : 2047;
    const std::vector<int> levels =
        mpeg1 ? std::vector<int>{255, -255, 128, -128, 127, -127, 1, -1, 200, -200, 41, -41}
              : std::vector<int>{2047, -2047, 2046, -2046, 1, -1, 1024, -1024, 41, -41, 300, -300};
    Lcg rng(mpeg1 ? 11 : 12);
    for (int pic = 0; pic < 2; ++pic) {
        w.Picture(IPicture(pic));
        int n = 0;
        // MPEG-1: 2 * quantiser_scale * W of at least 16, so that no level
        // dequantises to 0. (ISO/IEC 11172-2 keeps such a coefficient 0;
        // FFmpeg and mpeg2dec both make it odd, so no peer would agree.)
        const int code = saturate ? (pic ? 31 : 8) : mpeg1 ? (pic ? 16 : 8) : (pic ? 4 : 1);
        w.IntraPicture(code, [&](int, int, int) {
            BlockSpec block = FlatIntraBlock(64 + rng.Next(128), 0);
            if (saturate) {
                // One coefficient beyond the range in each block: the
                // transform then stays within the range of its inputs.
                block.coefficients.push_back({rng.Next(63), rng.Next(2) ? extreme : -extreme});
                block.force_escape = n++ % 2;
                return block;
            }
            int level = levels[size_t(n) % levels.size()];
            int run = n % 3 == 0 ? 62 : rng.Next(20);  // run 62: coefficient 63
            block.coefficients.push_back({run, level});
            if (run < 40)
                block.coefficients.push_back({rng.Next(20), (n & 1) ? extreme : -extreme});
            block.force_escape = n % 4 == 1;  // escape also where a code exists
            if (block.force_escape && run < 40) block.coefficients.push_back({0, 1});
            ++n;
            return block;
        });
    }
    WriterStream ws =
        Finish(std::string(saturate ? "w-saturation" : "w-escapes") + (mpeg1 ? ".m1v" : ".m2v"), w,
               s, false);
    ws.saturates = saturate;
    return ws;
}

// Interlaced 4:2:2 or 4:4:4 frame pictures with frame and field DCT.
WriterStream ChromaFormat(int chroma_format) {
    SequenceSpec s = Mpeg2(chroma_format == 3 ? 64 : 96, 64, chroma_format, false);
    MpegWriter w(s);
    w.SequenceHeader();
    w.GroupOfPictures(true);
    Lcg rng{uint32_t(chroma_format)};
    for (int pic = 0; pic < 3; ++pic) {
        PictureSpec p = IPicture(pic);
        p.progressive_frame = false;
        p.frame_pred_frame_dct = pic == 0;
        p.intra_dc_precision = pic;
        p.intra_vlc_format = pic == 2;
        w.Picture(p);
        for (int y = 0; y < w.MbHeight(); ++y) {
            w.Slice(y, 3 + y);
            for (int x = 0; x < w.MbWidth(); ++x) {
                MacroblockSpec mb;
                mb.dct_type = pic > 0 && ((x + y) & 1);
                for (int b = 0; b < w.BlockCount(); ++b)
                    mb.blocks.push_back(TexturedBlock(rng, pic));
                w.Macroblock(mb);
            }
        }
    }
    return Finish(chroma_format == 3 ? "w-chroma-444.m2v" : "w-chroma-422.m2v", w, s, false);
}

WriterStream DPictures() {
    SequenceSpec s = Mpeg1(80, 48);
    MpegWriter w(s);
    w.SequenceHeader();
    w.GroupOfPictures(true);
    for (int pic = 0; pic < 3; ++pic) {
        PictureSpec p;
        p.picture_coding_type = kDPicture;
        p.temporal_reference = pic;
        w.Picture(p);
        w.IntraPicture(8, [&](int x, int y, int b) { return PatternBlock(x, y, b, pic, 0); });
    }
    WriterStream ws = Finish("w-d-pictures.m1v", w, s, true);
    ws.d_pictures = true;
    return ws;
}

// Quantiser matrix extensions: in 4:2:2 all four matrices, carried over to
// the next picture; one placed after user data, which must not be applied.
WriterStream QuantMatrices(bool after_user_data, bool write_extension = true) {
    SequenceSpec s = after_user_data ? Mpeg2(64, 48) : Mpeg2(64, 48, 2);
    s.intra_quantiser_matrix = Ramp(8, 3);
    MpegWriter w(s);
    w.SequenceHeader();
    w.GroupOfPictures(true);
    Lcg rng(after_user_data ? 21 : 22);
    for (int pic = 0; pic < 2; ++pic) {
        PictureSpec p = IPicture(pic);
        if (pic == 0 && write_extension) {
            QuantMatrixExtension q;
            q.intra = Ramp(20, 5);
            q.non_intra = Ramp(16, 2);
            if (!after_user_data) {
                q.chroma_intra = Ramp(12, 9);
                q.chroma_non_intra = Ramp(30, 1);
            }
            p.quant_matrix_extension = q;
            p.user_data_before_quant_matrix = after_user_data;
        }
        w.Picture(p);
        w.IntraPicture(5, [&](int, int, int) { return TexturedBlock(rng, 0, 20); });
    }
    return Finish(after_user_data ? "w-quant-matrix-after-user-data.m2v" : "w-quant-matrices.m2v",
                  w, s, false);
}

WriterStream NonLinearQuantiser() {
    SequenceSpec s = Mpeg2(96, 48);
    MpegWriter w(s);
    w.SequenceHeader();
    w.GroupOfPictures(true);
    PictureSpec p = IPicture();
    p.q_scale_type = true;
    w.Picture(p);
    Lcg rng(31);
    int code = 1;
    for (int y = 0; y < w.MbHeight(); ++y) {
        w.Slice(y, 31 - y);
        for (int x = 0; x < w.MbWidth(); ++x) {
            MacroblockSpec mb;
            if ((x + y) % 2 == 1) mb.quantiser_scale_code = code = code % 31 + 1;
            for (int b = 0; b < w.BlockCount(); ++b) mb.blocks.push_back(TexturedBlock(rng, 0, 3));
            w.Macroblock(mb);
        }
    }
    return Finish("w-q-scale-type-1.m2v", w, s, false);
}

// More than 2800 lines: slices carry slice_vertical_position_extension.
WriterStream Tall() {
    SequenceSpec s = Mpeg2(32, 2832);
    s.profile_and_level = 0x14;  // High profile, High level
    MpegWriter w(s);
    w.SequenceHeader();
    w.GroupOfPictures(true);
    w.Picture(IPicture());
    w.IntraPicture(8, [](int x, int y, int b) { return PatternBlock(x, y, b, 0, 0); });
    return Finish("w-tall-2832.m2v", w, s, true);
}

// Macroblock address escapes (increments above 33) and, in MPEG-1, stuffing;
// skipped macroblocks in a P picture after an intra picture.
WriterStream SkipsAndEscapes(bool mpeg1) {
    SequenceSpec s = mpeg1 ? Mpeg1(816, 32) : Mpeg2(816, 32);
    MpegWriter w(s);
    w.SequenceHeader();
    w.GroupOfPictures(true);
    w.Picture(IPicture(0));
    w.IntraPicture(6, [](int x, int y, int b) { return PatternBlock(x, y, b, 0, 0); });
    PictureSpec p;
    p.picture_coding_type = kPPicture;
    p.temporal_reference = 1;
    p.f_code[0][0] = p.f_code[0][1] = 1;
    w.Picture(p);
    const int increments[2][4] = {{1, 40, 9, 1}, {1, 34, 1, 15}};  // reach column 50
    for (int y = 0; y < 2; ++y) {
        w.Slice(y, 6);
        for (int i = 0; i < 4; ++i) {
            MacroblockSpec mb;
            mb.address_increment = increments[y][i];
            mb.stuffing = mpeg1 ? i + y : 0;
            for (int b = 0; b < w.BlockCount(); ++b)
                mb.blocks.push_back(PatternBlock(i, y, b, 1, 0));
            w.Macroblock(mb);
        }
    }
    return Finish(mpeg1 ? "w-skips-escapes.m1v" : "w-skips-escapes.m2v", w, s, true);
}

// A slice with an invalid coefficient code ends there; the next slice and
// the next picture decode normally. Also slices that start mid-row.
WriterStream DamagedSlice() {
    SequenceSpec s = Mpeg2(96, 64);
    MpegWriter w(s);
    w.SequenceHeader();
    w.GroupOfPictures(true);
    for (int pic = 0; pic < 2; ++pic) {
        w.Picture(IPicture(pic));
        for (int y = 0; y < w.MbHeight(); ++y) {
            for (int part = 0; part < 2; ++part) {
                int first = part * 3;  // two slices per row, the second from column 3
                w.Slice(y, 8, first);
                for (int x = first; x < first + 3; ++x) {
                    MacroblockSpec mb;
                    for (int b = 0; b < w.BlockCount(); ++b)
                        mb.blocks.push_back(PatternBlock(x, y, b, pic, 0));
                    mb.damage_after_first_dc = pic == 0 && y == 1 && part == 0 && x == first + 1;
                    w.Macroblock(mb);
                    if (mb.damage_after_first_dc) break;
                }
            }
        }
    }
    WriterStream ws = Finish("w-damaged-slice.m2v", w, s, true);
    ws.damaged_mb_rows = {1};
    return ws;
}

// Concealment motion vectors in an intra frame picture and in a pair of
// intra field pictures (which also carry motion_vertical_field_select).
WriterStream Concealment() {
    SequenceSpec s = Mpeg2(64, 64, 1, false);
    MpegWriter w(s);
    w.SequenceHeader();
    w.GroupOfPictures(true);
    Lcg rng(41);
    for (int pic = 0; pic < 3; ++pic) {
        PictureSpec p = IPicture(pic == 0 ? 0 : 1);
        p.concealment_motion_vectors = true;
        p.progressive_frame = false;
        p.f_code[0][0] = 1 + pic;
        p.f_code[0][1] = 3;
        p.picture_structure = pic == 0 ? 3 : pic;  // frame, then top and bottom field
        p.top_field_first = pic == 0;              // always 0 in field pictures
        w.Picture(p);
        int rows = pic == 0 ? w.MbHeight() : w.MbHeight() / 2;
        for (int y = 0; y < rows; ++y) {
            w.Slice(y, 10);
            for (int x = 0; x < w.MbWidth(); ++x) {
                MacroblockSpec mb;
                int range = 16 << (p.f_code[0][0] - 1);
                // every motion_code in the frame picture, random ones in the fields
                mb.concealment.delta[0] =
                    pic == 0 ? (y * w.MbWidth() + x) * 2 - 16 : rng.Next(2 * range) - range;
                mb.concealment.delta[1] = rng.Next(64) - 32;
                mb.concealment.field_select = rng.Next(2);
                for (int b = 0; b < w.BlockCount(); ++b)
                    mb.blocks.push_back(PatternBlock(x, y, b, pic, 0));
                w.Macroblock(mb);
            }
        }
    }
    return Finish("w-concealment-fields.m2v", w, s, true);
}

// ---- motion-compensated pictures ----------------------------------------------

// A random vector (half samples) whose predicted area of w x h samples at
// (x0, y0) stays inside a reference of ref_w x ref_h and within the range of
// f_code; any half-sample position, 2-D ones included.
void RandomVector(Lcg& rng, int x0, int y0, int w, int h, int ref_w, int ref_h, int f_code,
                  int out[2]) {
    const int f = 1 << (f_code - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int lo_x = std::max(-16 * f, -2 * x0), hi_x = std::min(16 * f - 1, 2 * (ref_w - w - x0));
        int lo_y = std::max(-16 * f, -2 * y0), hi_y = std::min(16 * f - 1, 2 * (ref_h - h - y0));
        if (hi_x < lo_x || hi_y < lo_y) break;
        int vx = lo_x + rng.Next(hi_x - lo_x + 1);
        int vy = lo_y + rng.Next(hi_y - lo_y + 1);
        const bool inside = x0 + (vx >> 1) >= 0 && x0 + (vx >> 1) + w + (vx & 1) <= ref_w &&
                            y0 + (vy >> 1) >= 0 && y0 + (vy >> 1) + h + (vy & 1) <= ref_h;
        if (inside) {
            out[0] = vx;
            out[1] = vy;
            return;
        }
    }
    out[0] = out[1] = 0;
}

// A non-intra block with only a DC coefficient whose dequantised value is a
// multiple of 8 (quantiser_scale_code 8, default non-intra matrix): the
// residual is then a flat 2 * level + 1 under any inverse DCT.
BlockSpec FlatResidualBlock(Lcg& rng) {
    BlockSpec b;
    int level = 1 + rng.Next(6);
    b.coefficients.push_back({0, rng.Next(2) ? level : -level});
    return b;
}

struct MotionStreamSpec {
    std::string name;
    SequenceSpec sequence;
    bool field_pictures = false;      // every picture a pair of field pictures
    bool frame_motion_types = false;  // frame pictures with frame_pred_frame_dct 0
    uint32_t seed = 1;
    bool dual_prime = false;  // I P P P, dual prime among the P macroblocks
    bool open_gop = false;    // starts with B pictures whose forward reference is missing
};

bool Inside(int vx, int vy, int x0, int y0, int w, int h, int ref_w, int ref_h) {
    return x0 + (vx >> 1) >= 0 && x0 + (vx >> 1) + w + (vx & 1) <= ref_w && y0 + (vy >> 1) >= 0 &&
           y0 + (vy >> 1) + h + (vy & 1) <= ref_h;
}

// A dual-prime vector and dmvector whose every derived vector (either
// scaling, either vertical correction, as frame and field pictures and both
// field orders use them) is inside the reference field. False when none was
// found.
bool RandomDualPrime(Lcg& rng, int x0, int y0, int h, int ref_w, int ref_h, int f_code,
                     MotionSpec& m) {
    auto half = [](int a) { return (a + (a > 0)) >> 1; };
    auto half3 = [](int a) { return (3 * a + (a > 0)) >> 1; };
    for (int attempt = 0; attempt < 200; ++attempt) {
        int v[2];
        RandomVector(rng, x0, y0, 16, h, ref_w, ref_h, f_code, v);
        int dmv[2] = {rng.Next(3) - 1, rng.Next(3) - 1};
        bool ok = true;
        for (int sx = 0; sx < 2 && ok; ++sx) {
            for (int sy = 0; sy < 2 && ok; ++sy) {
                for (int e : {-1, 1}) {
                    int dx = (sx ? half3(v[0]) : half(v[0])) + dmv[0];
                    int dy = (sy ? half3(v[1]) : half(v[1])) + dmv[1] + e;
                    ok &= Inside(dx, dy, x0, y0, 16, h, ref_w, ref_h);
                }
            }
        }
        if (!ok) continue;
        m.motion_type = 3;
        m.vector[0][0][0] = m.vector[1][0][0] = v[0];
        m.vector[0][0][1] = m.vector[1][0][1] = v[1];
        m.dmvector[0] = dmv[0];
        m.dmvector[1] = dmv[1];
        return true;
    }
    return false;
}

// Writes one P or B picture (frame or field) of random macroblocks.
void MotionPicture(MpegWriter& w, const MotionStreamSpec& spec, Lcg& rng, int type,
                   int temporal_reference, int structure, bool second_field) {
    const SequenceSpec& seq = spec.sequence;
    const bool mpeg1 = seq.mpeg1;
    const int f_code = 3;
    PictureSpec p;
    p.picture_coding_type = type;
    p.temporal_reference = temporal_reference;
    p.picture_structure = structure;
    p.progressive_frame = seq.progressive_sequence;
    p.top_field_first = structure == 3 && !seq.progressive_sequence;
    p.frame_pred_frame_dct = structure == 3 && !spec.frame_motion_types;
    p.f_code[0][0] = p.f_code[0][1] = f_code;
    if (type == kBPicture) p.f_code[1][0] = p.f_code[1][1] = f_code;
    if (mpeg1) p.f_code[0][1] = p.f_code[1][1] = 15;
    w.Picture(p);
    const int width = w.MbWidth() * 16, height = w.MbHeight() * 16;
    const bool field = structure != 3;
    const int rows = field ? w.MbHeight() / 2 : w.MbHeight();
    for (int y = 0; y < rows; ++y) {
        w.Slice(y, 8);
        // A skipped B macroblock repeats the previous one's prediction, so
        // that one must be non-intra with vectors that stay inside the
        // reference here too. A skipped P field macroblock predicts from the
        // field of its own parity, which the first frame's second field lacks.
        bool previous_motion = false;
        MotionSpec previous;
        int previous_heights[2] = {16, 16}, previous_y0[2] = {0, 0}, previous_ref_h = height;
        const bool p_skips = !(field && second_field && temporal_reference == 0);
        int pending_skip = 0;
        for (int x = 0; x < w.MbWidth(); ++x) {
            const bool edge = x == 0 || x == w.MbWidth() - 1;  // slices begin and end coded
            const int roll = rng.Next(100);
            bool may_skip = type == kPPicture ? p_skips : previous_motion;
            // After a 16x8 macroblock of a B field picture, FFmpeg, mpeg2dec
            // and zrdec each predict a skipped macroblock differently: left out.
            if (type == kBPicture && field && previous.motion_type == 2) may_skip = false;
            if (type == kBPicture && previous_motion) {
                for (int s2 = 0; s2 < 2; ++s2) {
                    if (!(s2 ? previous.backward : previous.forward)) continue;
                    for (int r = 0; r < 2; ++r) {
                        const int vx = previous.vector[r][s2][0], vy = previous.vector[r][s2][1];
                        const int x0 = x * 16, y0 = previous_y0[r], h = previous_heights[r];
                        may_skip &=
                            x0 + (vx >> 1) >= 0 && x0 + (vx >> 1) + 16 + (vx & 1) <= width &&
                            y0 + (vy >> 1) >= 0 && y0 + (vy >> 1) + h + (vy & 1) <= previous_ref_h;
                    }
                }
            }
            if (!edge && roll < 15 && may_skip) {
                ++pending_skip;
                continue;
            }
            MacroblockSpec mb;
            mb.address_increment = 1 + pending_skip;
            pending_skip = 0;
            if (roll < 27) {
                mb.kind = MacroblockKind::kIntra;
                for (int b = 0; b < w.BlockCount(); ++b)
                    mb.blocks.push_back(FlatIntraBlock(16 + rng.Next(224), 0));
                w.Macroblock(mb);
                previous_motion = false;
                continue;
            }
            mb.kind = MacroblockKind::kMotion;
            MotionSpec& m = mb.motion;
            if (type == kPPicture) {
                m.forward = true;
            } else {
                int dir = rng.Next(3);
                m.forward = dir != 1;
                m.backward = dir != 0;
            }
            if (!mpeg1 && (field || spec.frame_motion_types)) m.motion_type = 1 + rng.Next(2);
            const bool two = (field && m.motion_type == 2) ||
                             (!field && spec.frame_motion_types && m.motion_type == 1);
            for (int s = 0; s < 2; ++s) {
                if (!(s ? m.backward : m.forward)) continue;
                for (int r = 0; r < (two ? 2 : 1); ++r) {
                    int x0 = x * 16, y0, h, ref_h;
                    // clang-format off
                    if (!field && !(spec.frame_motion_types && m.motion_type == 1)) {
                        y0 = y * 16; h = 16; ref_h = height;                // frame prediction
                    } else if (!field) {
                        y0 = y * 8; h = 8; ref_h = height / 2;              // field prediction in a frame
                    } else if (m.motion_type == 2) {
                        y0 = y * 16 + 8 * r; h = 8; ref_h = height / 2;     // 16x8
                    } else {
                        y0 = y * 16; h = 16; ref_h = height / 2;            // field prediction in a field
                    }
                    // clang-format on
                    RandomVector(rng, x0, y0, 16, h, width, ref_h, f_code, m.vector[r][s]);
                    previous_y0[r] = y0;
                    previous_heights[r] = h;
                    previous_ref_h = ref_h;
                    if (!two) {  // the one vector stands for both in the check above
                        previous_y0[1] = y0;
                        previous_heights[1] = h;
                    }
                    m.field_select[r][s] = rng.Next(2);
                    // The first field of the first frame has no other field to refer to.
                    if (field && second_field && type == kPPicture && temporal_reference == 0)
                        m.field_select[r][s] = structure == 2 ? 0 : 1;
                }
            }
            if (rng.Next(3)) {
                for (int b = 0; b < w.BlockCount(); ++b) {
                    if (!rng.Next(2)) continue;
                    mb.coded_block_pattern |= 1u << (w.BlockCount() - 1 - b);
                    mb.blocks.push_back(FlatResidualBlock(rng));
                }
            }
            mb.dct_type = !p.frame_pred_frame_dct && structure == 3 && rng.Next(2);
            // Dual prime: P pictures only, never in the first frame's second
            // field (its own-parity reference field does not exist).
            if (spec.dual_prime && type == kPPicture && p_skips && rng.Next(10) < 4) {
                const int y0 = field ? y * 16 : y * 8, h = field ? 16 : 8;
                MotionSpec dual = m;
                if (RandomDualPrime(rng, x * 16, y0, h, width, height / 2, f_code, dual)) m = dual;
            }
            // clang-format off
            if (!two || m.motion_type == 3) {  // one vector: let the second stand for it in the skip check
                for (int s2 = 0; s2 < 2; ++s2) {
                    m.vector[1][s2][0] = m.vector[0][s2][0];
                    m.vector[1][s2][1] = m.vector[0][s2][1];
                }
            }
            // clang-format on
            w.Macroblock(mb);
            previous = m;
            previous_motion = true;
        }
    }
}

// I P B B P B B in coded order (closed GOP), as frame pictures or field pairs.
WriterStream MotionStream(const MotionStreamSpec& spec) {
    MpegWriter w(spec.sequence);
    w.SequenceHeader();
    w.GroupOfPictures(!spec.open_gop);
    Lcg rng(spec.seed);
    auto picture = [&](int type, int tr) {
        if (!spec.field_pictures) {
            if (type == kIPicture) {
                PictureSpec p = IPicture(tr);
                p.progressive_frame = spec.sequence.progressive_sequence;
                p.top_field_first = !spec.sequence.progressive_sequence;
                w.Picture(p);
                w.IntraPicture(
                    8, [&](int, int, int) { return FlatIntraBlock(16 + rng.Next(224), 0); });
            } else {
                MotionPicture(w, spec, rng, type, tr, 3, false);
            }
            return;
        }
        for (int f = 0; f < 2; ++f) {
            const int structure = 1 + f;  // top field first
            if (type == kIPicture && f == 0) {
                PictureSpec p = IPicture(tr);
                p.picture_structure = structure;
                p.progressive_frame = false;
                w.Picture(p);
                for (int y = 0; y < w.MbHeight() / 2; ++y) {
                    w.Slice(y, 8);
                    for (int x = 0; x < w.MbWidth(); ++x) {
                        MacroblockSpec mb;
                        for (int b = 0; b < w.BlockCount(); ++b)
                            mb.blocks.push_back(FlatIntraBlock(16 + rng.Next(224), 0));
                        w.Macroblock(mb);
                    }
                }
            } else {
                // The second field of an I frame is a P field predicted from the first.
                MotionPicture(w, spec, rng, type == kIPicture ? kPPicture : type, tr, structure,
                              f == 1);
            }
        }
    };
    const int order[][2] = {{kIPicture, 0}, {kPPicture, 3}, {kBPicture, 1}, {kBPicture, 2},
                            {kPPicture, 6}, {kBPicture, 4}, {kBPicture, 5}};
    const int order_without_b[][2] = {
        {kIPicture, 0}, {kPPicture, 1}, {kPPicture, 2}, {kPPicture, 3}};
    const int order_open[][2] = {{kIPicture, 2}, {kBPicture, 0}, {kBPicture, 1},
                                 {kPPicture, 5}, {kBPicture, 3}, {kBPicture, 4}};
    if (spec.dual_prime) {
        for (const auto& o : order_without_b) picture(o[0], o[1]);
    } else if (spec.open_gop) {
        for (const auto& o : order_open) picture(o[0], o[1]);
    } else {
        for (const auto& o : order) picture(o[0], o[1]);
    }
    WriterStream ws = Finish(spec.name, w, spec.sequence, false);
    ws.open_gop = spec.open_gop;
    return ws;
}

std::vector<WriterStream> MotionStreams() {
    std::vector<WriterStream> all;
    MotionStreamSpec progressive{"w-motion-frame.m2v", Mpeg2(96, 64), false, false, 51};
    all.push_back(MotionStream(progressive));
    MotionStreamSpec mpeg1{"w-motion.m1v", Mpeg1(96, 64), false, false, 52};
    all.push_back(MotionStream(mpeg1));
    static const char* const kChroma[4] = {"", "420", "422", "444"};
    for (int cf = 1; cf <= 3; ++cf) {
        MotionStreamSpec interlaced{std::string("w-motion-interlaced-") + kChroma[cf] + ".m2v",
                                    Mpeg2(96, 64, cf, false), false, true, uint32_t(60 + cf)};
        all.push_back(MotionStream(interlaced));
        MotionStreamSpec fields{std::string("w-motion-fields-") + kChroma[cf] + ".m2v",
                                Mpeg2(96, 64, cf, false), true, false, uint32_t(70 + cf)};
        all.push_back(MotionStream(fields));
    }
    MotionStreamSpec open_gop{"w-open-gop.m2v", Mpeg2(96, 64), false, false, 91};
    open_gop.open_gop = true;
    all.push_back(MotionStream(open_gop));
    MotionStreamSpec dual_frames{
        "w-dual-prime-frames.m2v", Mpeg2(96, 64, 1, false), false, true, 81, true};
    all.push_back(MotionStream(dual_frames));
    MotionStreamSpec dual_fields{
        "w-dual-prime-fields.m2v", Mpeg2(96, 64, 1, false), true, false, 82, true};
    all.push_back(MotionStream(dual_fields));
    return all;
}

}  // namespace

std::vector<WriterStream> MakeWriterStreams() {
    std::vector<WriterStream> all;
    for (int p = 0; p < 4; ++p) all.push_back(DcPrecision(p));
    all.push_back(AllCodes(false));
    all.push_back(AllCodes(true));
    for (bool saturate : {false, true}) {
        all.push_back(Escapes(false, saturate));
        all.push_back(Escapes(true, saturate));
    }
    all.push_back(ChromaFormat(2));
    all.push_back(ChromaFormat(3));
    all.push_back(DPictures());
    all.push_back(QuantMatrices(false));
    all.push_back(QuantMatrices(true));
    all.back().peer_bytes = QuantMatrices(true, false).bytes;
    all.push_back(NonLinearQuantiser());
    all.push_back(Tall());
    all.push_back(SkipsAndEscapes(true));
    all.push_back(SkipsAndEscapes(false));
    all.push_back(DamagedSlice());
    all.push_back(Concealment());
    for (WriterStream& ws : MotionStreams()) all.push_back(std::move(ws));
    // Camera-like field pictures as the benchmark's (bench/streams.sh), two
    // GOPs so that the second's leading B fields predict across the GOP header.
    WriterStream camera;
    camera.name = "w-camera-fields.m2v";
    CameraFieldSettings spec;
    spec.mbit = 3;
    spec.gops = 2;
    camera.bytes = CameraFieldStream(spec);
    camera.horizontal_size = spec.width;
    camera.vertical_size = spec.height;
    all.push_back(std::move(camera));
    return all;
}

std::vector<std::string> WriteWriterStreams(const std::string& dir) {
    std::vector<std::string> paths;
    for (const WriterStream& ws : MakeWriterStreams()) {
        std::string path = dir + "/" + ws.name;
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(ws.bytes.data(), 1, ws.bytes.size(), f);
            std::fclose(f);
            paths.push_back(path);
        }
    }
    return paths;
}

}  // namespace zrtest
