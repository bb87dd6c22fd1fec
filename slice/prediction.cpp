// Motion-compensated prediction (ISO/IEC 13818-2 7.6): the prediction of a
// non-intra macroblock is written straight into the output planes as one or
// more 16-sample-wide areas, each stored or averaged into what the output
// holds; the residual is added afterwards in place.
#include <stddef.h>

#include "picture/mpeg_decoder.h"
#include "slice/dsp.h"
#include "slice/slice_decoder.h"

namespace {

// One area in luma terms. Rows of the area are always two plane lines apart;
// field_lines selects field-line addressing (vertical neighbours two plane
// lines apart, the field-line vertical limit) instead of frame lines.
struct Area {
    FramePlanes source;  // planes addressing the first line of a frame
    int source_parity;   // 1: start one plane line down (bottom field)
    int dest_parity;
    int field_lines;
    int rows;            // 8 or 16
    int32_t x, y;        // destination position, y in lines of the stride
    int32_t dx, dy;      // vector in half samples, dy in half lines of the stride
    int average;
};

// One area of one plane, in that plane's terms.
struct PlaneArea {
    ptrdiff_t stride;  // A: bytes between vertical neighbours
    ptrdiff_t step;    // R: bytes between rows of the area
    int width, rows;
    int32_t x, y, dx, dy;

    // In 64 bits: it is also evaluated for positions that are then rejected.
    int64_t SourceOffset(int parity) const {
        return parity * int64_t{step / 2} + int64_t{stride} * (int64_t{y} + (dy >> 1)) + x +
               (dx >> 1);
    }
    // One past the last byte the kernel reads, from its first byte.
    int64_t ReadExtent() const {
        return int64_t(rows - 1) * step + ((dy & 1) ? stride : 0) + width + (dx & 1);
    }
    // Whether every byte the kernel reads lies in [0, plane_size) from the
    // source plane's start.
    bool ReadsInside(int parity, int64_t plane_size) const {
        const int64_t first = SourceOffset(parity);
        return first >= 0 && first + ReadExtent() <= plane_size;
    }
};

inline int KernelOf(const PlaneArea& a, int average) {
    return 4 * (a.dx & 1) + 2 * (a.dy & 1) + average;
}

// The first destination byte of one plane's area.
inline ptrdiff_t DestOffset(const PlaneArea& a, int dest_parity) {
    return dest_parity * (a.step / 2) + a.stride * a.y + a.x;
}

// Runs the kernel of one plane's area, whose source offset is known.
inline void PredictPlaneArea(PredictFn fn, const uint8_t* source, int64_t source_offset,
                             uint8_t* dest, const PlaneArea& a, int dest_parity) {
    const uint8_t* s = source + static_cast<ptrdiff_t>(source_offset);
    fn(s, dest + DestOffset(a, dest_parity), a.width, a.rows, a.stride, a.step);
}

// The plane areas of one area: luma, and chroma (the same for Cb and Cr).
struct AreaPlanes {
    PlaneArea luma, chroma;
};

// The bounds test of an area, in luma terms, from the whole-sample position
// (sx, sy) of its first source sample and its horizontal half-sample flag xh.
// Vertically it counts 16 rows, also for 8-row areas, against the H frame
// lines or the H / 2 field lines. Horizontally the area reads 16 columns and,
// with a half-sample, a 17th: all must lie in the W columns of their own
// line, because the byte after a line's last column is the first of the next
// plane line, a line of the other field. In the second field of a P frame
// that is a line of the field being decoded, which other workers are writing.
// (The row below the last one that a vertical half-sample reads is inside
// the area's field or frame exactly when it is inside the plane: the read
// tests below check that.) The chroma areas follow from the luma one.
inline bool PassesBoundsTest(const CMPEGDecoder& dec, int field_lines, int64_t sx, int64_t sy,
                             int xh) {
    const int64_t W = dec.coded_width, H = dec.coded_height;
    if (sx < 0 || sy < 0 || sx + 16 + xh > W) return false;
    return field_lines ? 2 * sy + 32 <= H : sy + 16 <= H;
}

// False when the area fails the bounds test.
inline bool FormArea(const CMPEGDecoder& dec, int field_lines, int rows, int32_t x, int32_t y,
                     int32_t dx, int32_t dy, AreaPlanes* planes) {
    const int64_t W = dec.coded_width;
    const int64_t sx = int64_t{x} + (dx >> 1);
    const int64_t sy = int64_t{y} + (dy >> 1);
    if (!PassesBoundsTest(dec, field_lines, sx, sy, dx & 1)) return false;

    const ptrdiff_t luma_stride = field_lines ? 2 * W : W;
    planes->luma = PlaneArea{luma_stride, 2 * W, 16, rows, x, y, dx, dy};
    PlaneArea& chroma = planes->chroma;
    chroma = planes->luma;
    if (dec.chroma_format != 3) {
        chroma.stride >>= 1;
        chroma.step >>= 1;
        chroma.x >>= 1;
        chroma.dx /= 2;  // truncating toward zero
        chroma.width = 8;
        if (dec.chroma_format == 1) {
            chroma.rows >>= 1;
            chroma.y >>= 1;
            chroma.dy /= 2;
        }
    }
    return true;
}

// The bounds test leaves the whole-sample positions inside the plane, but the
// extra row of vertical half-sample interpolation can reach past the end of a
// plane at its last lines (and the same-frame reference and damaged geometry
// must not change that), so the exact byte range read in every plane is
// checked too; an area that would leave any plane is skipped as a whole,
// like one that fails the test. The offsets of the first bytes read are
// returned for the kernels.
inline bool AreaReadsInside(const CMPEGDecoder& dec, const AreaPlanes& p, int source_parity,
                            int64_t* luma_offset, int64_t* chroma_offset) {
    const int64_t luma_size = int64_t{dec.coded_width} * dec.coded_height;
    const int64_t chroma_size = int64_t{dec.chroma_width} * dec.chroma_height;
    *luma_offset = p.luma.SourceOffset(source_parity);
    *chroma_offset = p.chroma.SourceOffset(source_parity);
    return *luma_offset >= 0 && *luma_offset + p.luma.ReadExtent() <= luma_size &&
           *chroma_offset >= 0 && *chroma_offset + p.chroma.ReadExtent() <= chroma_size;
}

inline bool HasPlanes(const FramePlanes& p) { return p.y && p.cb && p.cr; }

// The luma area and the two chroma areas, rows step bytes apart. A 4:2:0
// area (chroma with half the rows, stride and step of luma) is one call of
// the three-plane kernel.
inline void RunArea(const CMPEGDecoder& dec, const FramePlanes& src, const FramePlanes& dst,
                    const AreaPlanes& p, int64_t luma_offset, int64_t chroma_offset,
                    int dest_parity, int average) {
    const PredictDsp* dsp = g_predict_dsp;
    if (!dsp) return;
    const int luma_kernel = KernelOf(p.luma, average);
    const int chroma_kernel = KernelOf(p.chroma, average);
    if (dec.chroma_format == 1) {
        const Predict420Fn fn = dsp->predict_420[Predict420Index(luma_kernel, chroma_kernel)];
        if (!fn) return;
        const ptrdiff_t chroma_source = static_cast<ptrdiff_t>(chroma_offset);
        const ptrdiff_t chroma_dest = DestOffset(p.chroma, dest_parity);
        const uint8_t* const s[3] = {src.y + static_cast<ptrdiff_t>(luma_offset),
                                     src.cb + chroma_source, src.cr + chroma_source};
        uint8_t* const d[3] = {dst.y + DestOffset(p.luma, dest_parity), dst.cb + chroma_dest,
                               dst.cr + chroma_dest};
        fn(s, d, p.luma.rows, p.luma.stride, p.luma.step);
        return;
    }
    const PredictFn luma_fn = dsp->predict[luma_kernel];
    const PredictFn chroma_fn = dsp->predict[chroma_kernel];
    if (!luma_fn || !chroma_fn) return;
    PredictPlaneArea(luma_fn, src.y, luma_offset, dst.y, p.luma, dest_parity);
    PredictPlaneArea(chroma_fn, src.cb, chroma_offset, dst.cb, p.chroma, dest_parity);
    PredictPlaneArea(chroma_fn, src.cr, chroma_offset, dst.cr, p.chroma, dest_parity);
}

// 4:2:0 areas take this path: the bounds test, the read test of the three
// planes and one call of the three-plane kernel, with the arithmetic of
// AreaReadsInside and RunArea inlined (the same areas are skipped,
// the same samples written). step is the luma row step: 2W for every area,
// W for the joined frame-based pair (parities 0). False when the area is
// skipped.
inline bool PredictArea420(const CMPEGDecoder& dec, const FramePlanes& src, int source_parity,
                           int dest_parity, int field_lines, int rows, int64_t step, int32_t x,
                           int32_t y, int32_t dx, int32_t dy, int average) {
    const int64_t W = dec.coded_width, H = dec.coded_height;
    const int64_t sx = int64_t{x} + (dx >> 1), sy = int64_t{y} + (dy >> 1);
    const int xh = dx & 1, yh = dy & 1;
    if (!PassesBoundsTest(dec, field_lines, sx, sy, xh)) return false;
    const int64_t stride = field_lines ? 2 * W : W;
    const int64_t luma_source = source_parity * W + stride * sy + sx;
    if (luma_source + (rows - 1) * step + (yh ? stride : 0) + 16 + xh > W * H) return false;

    const int32_t cdx = dx / 2, cdy = dy / 2;  // truncating toward zero
    const int cxh = cdx & 1, cyh = cdy & 1;
    const int64_t cstride = stride >> 1, cstep = step >> 1;
    const int64_t cx = x >> 1, cy = y >> 1;
    const int64_t chroma_source =
        source_parity * (W / 2) + cstride * (cy + (cdy >> 1)) + cx + (cdx >> 1);
    if (chroma_source < 0 ||
        chroma_source + ((rows >> 1) - 1) * cstep + (cyh ? cstride : 0) + 8 + cxh >
            int64_t{dec.chroma_width} * dec.chroma_height)
        return false;

    const PredictDsp* dsp = g_predict_dsp;
    if (!dsp) return true;
    const Predict420Fn fn = dsp->predict_420[Predict420Index(4 * xh + 2 * yh + average,
                                                             4 * cxh + 2 * cyh + average)];
    if (!fn) return true;
    const FramePlanes& out = dec.current_frame;
    const ptrdiff_t luma_dest = static_cast<ptrdiff_t>(dest_parity * W + stride * y + x);
    const ptrdiff_t chroma_dest = static_cast<ptrdiff_t>(dest_parity * (W / 2) + cstride * cy + cx);
    const ptrdiff_t cs = static_cast<ptrdiff_t>(chroma_source);
    const uint8_t* const s[3] = {src.y + static_cast<ptrdiff_t>(luma_source), src.cb + cs,
                                 src.cr + cs};
    uint8_t* const d[3] = {out.y + luma_dest, out.cb + chroma_dest, out.cr + chroma_dest};
    fn(s, d, rows, static_cast<ptrdiff_t>(stride), static_cast<ptrdiff_t>(step));
    return true;
}

// The joined frame-based pair of a 4:2:0 frame picture: PredictArea420 with
// parities 0, frame lines, 16 rows one line apart, written for few live
// values. False when the pair must be formed apart.
inline bool PredictJoined420(const CMPEGDecoder& dec, const FramePlanes& ref, int32_t x,
                             int32_t y, int32_t dx, int32_t dy, int average) {
    const int64_t W = dec.coded_width, H = dec.coded_height;
    const int64_t sx = int64_t{x} + (dx >> 1), sy = int64_t{y} + (dy >> 1);
    if (!PassesBoundsTest(dec, 0, sx, sy, dx & 1)) return false;
    const int64_t luma_source = sy * W + sx;
    if (luma_source + (15 + (dy & 1)) * W + 16 + (dx & 1) > W * H) return false;
    const int32_t cdx = dx / 2, cdy = dy / 2;  // truncating toward zero
    const int64_t cw = W >> 1;
    const int64_t chroma_dest = int64_t{y >> 1} * cw + (x >> 1);
    const int64_t chroma_source = chroma_dest + int64_t{cdy >> 1} * cw + (cdx >> 1);
    if (chroma_source < 0 || chroma_source + (7 + (cdy & 1)) * cw + 8 + (cdx & 1) >
                                 int64_t{dec.chroma_width} * dec.chroma_height)
        return false;
    const FramePlanes& out = dec.current_frame;
    if (!ref.y || !ref.cb || !ref.cr || ref.y == out.y || ref.cb == out.cb || ref.cr == out.cr)
        return false;
    const PredictDsp* dsp = g_predict_dsp;
    if (!dsp) return true;
    const Predict420Fn fn = dsp->predict_420[Predict420Index(
        4 * (dx & 1) + 2 * (dy & 1) + average, 4 * (cdx & 1) + 2 * (cdy & 1) + average)];
    if (!fn) return true;
    const ptrdiff_t cs = static_cast<ptrdiff_t>(chroma_source);
    const ptrdiff_t cd = static_cast<ptrdiff_t>(chroma_dest);
    const uint8_t* const s[3] = {ref.y + static_cast<ptrdiff_t>(luma_source), ref.cb + cs,
                                 ref.cr + cs};
    uint8_t* const d[3] = {out.y + static_cast<ptrdiff_t>(int64_t{y} * W + x), out.cb + cd,
                           out.cr + cd};
    fn(s, d, 16, static_cast<ptrdiff_t>(W), static_cast<ptrdiff_t>(W));
    return true;
}

// Bounds test, then the luma area and the two chroma areas. False when the
// area is skipped.
bool PredictArea(const CMPEGDecoder& dec, const Area& area) {
    // A missing reference predicts nothing: the area keeps the output's content.
    if (!HasPlanes(area.source)) return false;
    if (dec.chroma_format == 1) {
        return PredictArea420(dec, area.source, area.source_parity, area.dest_parity,
                              area.field_lines, area.rows, 2 * int64_t{dec.coded_width}, area.x,
                              area.y, area.dx, area.dy, area.average);
    }
    AreaPlanes p;
    if (!FormArea(dec, area.field_lines, area.rows, area.x, area.y, area.dx, area.dy, &p))
        return false;
    int64_t luma_offset, chroma_offset;
    if (!AreaReadsInside(dec, p, area.source_parity, &luma_offset, &chroma_offset)) return false;
    RunArea(dec, area.source, dec.current_frame, p, luma_offset, chroma_offset,
            area.dest_parity, area.average);
    return true;
}

// Frame prediction in a frame picture: the area of the top field lines
// (parities 0) and the one of the bottom field lines (parities 1) with the
// same vector. Their rows interleave to the 16 consecutive lines of the
// macroblock, and the bottom area reads each top area row's neighbour line,
// so when both pass their tests they are formed together by one 16-row
// kernel call per plane, rows one line apart; the samples are the same.
// Otherwise (a test fails, or the reference is the output itself, where the
// order of the rows matters) the two areas are formed one after the other.
// The two field-line areas of frame prediction, one after the other.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
bool PredictFrameAreasApart(const CMPEGDecoder& dec, const FramePlanes& ref, int32_t x,
                            int32_t y, int32_t dx, int32_t dy, int average) {
    const bool top = PredictArea(dec, Area{ref, 0, 0, 0, 8, x, y, dx, dy, average});
    const bool bottom = PredictArea(dec, Area{ref, 1, 1, 0, 8, x, y, dx, dy, average});
    return top && bottom;
}

// 4:2:2 and 4:4:4, out of line so that the 4:2:0 path keeps its registers.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
bool PredictFrameAreasOtherChroma(const CMPEGDecoder& dec, const FramePlanes& ref, int32_t x,
                                  int32_t y, int32_t dx, int32_t dy, int average) {
    const FramePlanes& dst = dec.current_frame;
    AreaPlanes p;
    int64_t luma_offset, chroma_offset;
    // The test of the bottom area (source parity 1); the top one starts one
    // line above it and ends one line above its end, so it reads inside too
    // unless it starts before the plane.
    if (!HasPlanes(ref) || !FormArea(dec, 0, 8, x, y, dx, dy, &p) ||
        !AreaReadsInside(dec, p, 1, &luma_offset, &chroma_offset) || ref.y == dst.y ||
        ref.cb == dst.cb || ref.cr == dst.cr || luma_offset - p.luma.step / 2 < 0 ||
        chroma_offset - p.chroma.step / 2 < 0) {
        return PredictFrameAreasApart(dec, ref, x, y, dx, dy, average);
    }
    luma_offset -= p.luma.step / 2;
    chroma_offset -= p.chroma.step / 2;
    p.luma.rows *= 2;
    p.luma.step = p.luma.stride;
    p.chroma.rows *= 2;
    p.chroma.step = p.chroma.stride;
    RunArea(dec, ref, dst, p, luma_offset, chroma_offset, 0, average);
    return true;
}

// False when either area is skipped.
bool PredictFrameAreas(const CMPEGDecoder& dec, const FramePlanes& ref, int32_t x, int32_t y,
                       int32_t dx, int32_t dy, int average) {
    if (dec.chroma_format != 1) return PredictFrameAreasOtherChroma(dec, ref, x, y, dx, dy, average);
    // The joined area reads what the bottom area reads and the line above
    // it: its own read test is the two tests of the pair.
    return PredictJoined420(dec, ref, x, y, dx, dy, average) ||
           PredictFrameAreasApart(dec, ref, x, y, dx, dy, average);
}

// The first field of the frame being decoded, as a reference addressing the
// frame's first line: the output planes of a bottom field start one plane
// line down.
FramePlanes SameFrameReference(const CMPEGDecoder& dec) {
    FramePlanes planes = dec.current_frame;
    if (dec.picture_structure == 2 && planes.y && planes.cb && planes.cr) {
        planes.y -= dec.coded_width;
        planes.cb -= dec.chroma_width;
        planes.cr -= dec.chroma_width;
    }
    return planes;
}

inline int32_t VectorOf(const int32_t* PMV, int r, int s, int t) { return PMV[4 * r + 2 * s + t]; }
inline int32_t FieldSelect(const int32_t* mvfs, int r, int s) { return mvfs[2 * r + s]; }

}  // namespace

bool CMPEGSliceDec::PredictMacroblock(int32_t x, int32_t y, int32_t macroblock_type,
                                      int32_t motion_type, const int32_t* PMV,
                                      const int32_t* motion_vertical_field_select,
                                      const int32_t* dmvector) {
    const CMPEGDecoder& dec = *parent;
    // Whether every area that stores (rather than averages) was formed, and
    // one at least: otherwise some samples keep what the output held.
    bool complete = true, stored = false;
    auto note = [&](bool formed, int average) {
        if (!average) {
            complete &= formed;
            stored |= formed;
        }
    };
    auto area = [&](const Area& a) { note(PredictArea(dec, a), a.average); };
    auto frame_areas = [&](const FramePlanes& ref, int32_t dx, int32_t dy, int average) {
        note(PredictFrameAreas(dec, ref, x, y, dx, dy, average), average);
    };
    const int32_t* mvfs = motion_vertical_field_select;
    const bool forward_motion = (macroblock_type & kMacroblockMotionForward) != 0;
    const bool backward_motion = (macroblock_type & kMacroblockMotionBackward) != 0;
    const bool forward_part = forward_motion || dec.picture_coding_type == 2;
    const bool frame_picture = dec.picture_structure == 3;
    int32_t dual_prime_vectors[4] = {};  // [k][t] at 2k + t

    if (frame_picture) {
        const int32_t field_y = y >> 1;
        if (forward_part) {
            const FramePlanes& ref = dec.forward_ref;
            const int32_t type = forward_motion ? motion_type : 2;
            if (type == 2) {
                frame_areas(ref, VectorOf(PMV, 0, 0, 0), VectorOf(PMV, 0, 0, 1), 0);
            } else if (type == 1) {
                for (int r = 0; r < 2; ++r)
                    area(Area{ref, FieldSelect(mvfs, r, 0), r, 1, 8, x, field_y,
                                          VectorOf(PMV, r, 0, 0), VectorOf(PMV, r, 0, 1) >> 1,
                                          0});
            } else if (type == 3) {
                const int32_t mvx = VectorOf(PMV, 0, 0, 0), mvy = VectorOf(PMV, 0, 0, 1) >> 1;
                DeriveDualPrimeVectors(dual_prime_vectors, mvx, mvy, dmvector);
                // Each field from the same parity, then averaged with the
                // prediction from the opposite parity.
                area(Area{ref, 0, 0, 1, 8, x, field_y, mvx, mvy, 0});
                area(Area{ref, 1, 0, 1, 8, x, field_y, dual_prime_vectors[0],
                                      dual_prime_vectors[1], 1});
                area(Area{ref, 1, 1, 1, 8, x, field_y, mvx, mvy, 0});
                area(Area{ref, 0, 1, 1, 8, x, field_y, dual_prime_vectors[2],
                                      dual_prime_vectors[3], 1});
            }
            // motion_type 0 (reserved) forms no forward area.
        }
        if (backward_motion) {
            const FramePlanes& ref = dec.backward_ref;
            const int average = forward_part ? 1 : 0;
            if (motion_type == 2) {
                frame_areas(ref, VectorOf(PMV, 0, 1, 0), VectorOf(PMV, 0, 1, 1), average);
            } else {
                for (int r = 0; r < 2; ++r)
                    area(Area{ref, FieldSelect(mvfs, r, 1), r, 1, 8, x, field_y,
                                          VectorOf(PMV, r, 1, 0), VectorOf(PMV, r, 1, 1) >> 1,
                                          average});
            }
        }
        return complete && stored;
    }

    // Field picture: field-line addressing throughout, destination parity 0
    // (the output planes address the field's first line).
    const int parity = dec.picture_structure == 2 ? 1 : 0;
    const bool same_frame_possible = dec.picture_coding_type == 2 && dec.second_field == 1;
    const FramePlanes same_frame = SameFrameReference(dec);
    auto forward_source = [&](int select) -> const FramePlanes& {
        return same_frame_possible && select != parity ? same_frame : dec.forward_ref;
    };
    if (forward_part) {
        const int32_t type = forward_motion ? motion_type : 1;
        if (type == 1) {
            const int select = FieldSelect(mvfs, 0, 0);
            area(Area{forward_source(select), select, 0, 1, 16, x, y,
                                  VectorOf(PMV, 0, 0, 0), VectorOf(PMV, 0, 0, 1), 0});
        } else if (type == 2) {
            for (int r = 0; r < 2; ++r) {
                const int select = FieldSelect(mvfs, r, 0);
                area(Area{forward_source(select), select, 0, 1, 8, x, y + 8 * r,
                                      VectorOf(PMV, r, 0, 0), VectorOf(PMV, r, 0, 1), 0});
            }
        } else if (type == 3) {
            const int32_t mvx = VectorOf(PMV, 0, 0, 0), mvy = VectorOf(PMV, 0, 0, 1);
            DeriveDualPrimeVectors(dual_prime_vectors, mvx, mvy, dmvector);
            const FramePlanes& opposite = dec.second_field == 1 ? same_frame : dec.forward_ref;
            area(Area{dec.forward_ref, parity, 0, 1, 16, x, y, mvx, mvy, 0});
            area(Area{opposite, 1 - parity, 0, 1, 16, x, y, dual_prime_vectors[0],
                                  dual_prime_vectors[1], 1});
        }
    }
    if (backward_motion) {
        const FramePlanes& ref = dec.backward_ref;
        const int average = forward_part ? 1 : 0;
        if (motion_type == 1) {
            area(Area{ref, FieldSelect(mvfs, 0, 1), 0, 1, 16, x, y,
                                  VectorOf(PMV, 0, 1, 0), VectorOf(PMV, 0, 1, 1), average});
        } else if (motion_type == 2) {
            for (int r = 0; r < 2; ++r)
                area(Area{ref, FieldSelect(mvfs, r, 1), 0, 1, 8, x, y + 8 * r,
                                      VectorOf(PMV, r, 1, 0), VectorOf(PMV, r, 1, 1), average});
        }
        // motion_type 0 or 3 forms no backward area.
    }
    return complete && stored;
}
