// SPDX-License-Identifier: BSD-2-Clause
// Motion-compensated prediction (ISO/IEC 13818-2 7.6): the prediction of a
// non-intra macroblock is written straight into the output planes as one or
// more 16-sample-wide areas, each stored or averaged into what the output
// holds; the residual is added afterwards in place.
#include <stddef.h>

#include <cassert>

#include "common/mpeg_codes.h"
#include "slice/dsp.h"
#include "slice/picture_parameters.h"
#include "slice/slice_decoder.h"

namespace {

#if defined(__GNUC__)
#define ZR_PREDICT_INLINE inline __attribute__((always_inline))
#define ZR_PREDICT_NOINLINE __attribute__((noinline))
#else
#define ZR_PREDICT_INLINE inline
#define ZR_PREDICT_NOINLINE
#endif

// One area in luma terms. Rows of the area are always two plane lines apart;
// field_lines selects field-line addressing (vertical neighbours two plane
// lines apart, the field-line vertical limit) instead of frame lines.
struct Area {
    FramePlanes source;  // planes addressing the first line of a frame
    int source_parity;   // 1: start one plane line down (bottom field)
    int dest_parity;
    int field_lines;
    int rows;        // 8 or 16
    int32_t x, y;    // destination position, y in lines of the stride
    int32_t dx, dy;  // vector in half samples, dy in half lines of the stride
    int average;
};

// Where one area reads and writes in one plane (chroma: Cb and Cr alike).
struct PlanePlan {
    ptrdiff_t source;     // first byte read, from the reference plane's start
    ptrdiff_t dest;       // first byte written, from the output plane's start
    ptrdiff_t neighbour;  // bytes between vertical neighbours
    ptrdiff_t step;       // bytes between rows of the area
    int width, rows;
    int kernel;  // PredictKernel without the average flag
};

struct AreaPlan {
    PlanePlan luma, chroma;
};

// The one home of an area's bounds and read-extent rules: plans the area of
// rows rows, step luma bytes apart, whose destination is (x, y) and whose
// vector is (dx, dy), in every plane; false when it is to be skipped.
//
// The bounds test, in luma terms, from the whole-sample position (sx, sy) of
// the first source sample: vertically it counts 16 rows, also for 8-row
// areas, against the H frame lines or the H / 2 field lines. Horizontally
// the area reads 16 columns and, with a half-sample, a 17th: all must lie in
// the W columns of their own line, because the byte after a line's last
// column is the first of the next plane line, a line of the other field. In
// the second field of a P frame that is a line of the field being decoded,
// which other workers are writing.
//
// The bounds test leaves the whole-sample positions inside the plane, but the
// extra row of vertical half-sample interpolation can reach past the end of a
// plane at its last lines (and the same-frame reference and damaged geometry
// must not change that), so the exact byte range read in every plane is
// checked too; an area that would leave any plane is skipped as a whole. (The
// row below the last one that a vertical half-sample reads is inside the
// area's field or frame exactly when it is inside the plane.)
//
// In 4:2:0 with the picture level's geometry (width and height multiples of
// 16, chroma planes of half the width and half the lines) the chroma range
// lies inside its planes whenever the luma tests pass: a chroma vector is
// the luma one halved toward zero, so its whole-sample position and its
// half-sample row and column never reach past the luma area's halved, and
// the distances from the area to the plane's edges are even. There the
// chroma test is left out (setup.chroma_tested); any other geometry keeps it.
//
// chroma_format is a constant where the caller knows it, so that the 4:2:0
// paths keep only the arithmetic they need. Everything is formed in 64 bits:
// it is also evaluated for positions that are then rejected.
ZR_PREDICT_INLINE bool PlanArea(const PictureParameters& picture,
                                const CMPEGSliceDec::PredictionSetup& setup, int chroma_format,
                                int source_parity, int dest_parity, int field_lines, int rows,
                                int64_t step, int32_t x, int32_t y, int32_t dx, int32_t dy,
                                AreaPlan* plan) {
    const int64_t W = picture.coded_width, H = picture.coded_height;
    const int64_t sx = int64_t{x} + (dx >> 1), sy = int64_t{y} + (dy >> 1);
    const int xh = dx & 1, yh = dy & 1;
    if (sx < 0 || sy < 0 || sx + 16 + xh > W) return false;
    if (field_lines ? 2 * sy + 32 > H : sy + 16 > H) return false;
    const int64_t stride = field_lines ? 2 * W : W;
    // Not negative after the bounds test.
    const int64_t luma_source = source_parity * W + stride * sy + sx;
    if (luma_source + (rows - 1) * step + (yh ? stride : 0) + 16 + xh > setup.luma_size)
        return false;

    // Chroma halves the columns unless 4:4:4 and the lines in 4:2:0; its
    // vectors are the luma ones halved, truncating toward zero.
    const int hs = chroma_format != kChroma444, vs = chroma_format == kChroma420;
    const int32_t cdx = hs ? dx / 2 : dx, cdy = vs ? dy / 2 : dy;
    const int cxh = cdx & 1, cyh = cdy & 1;
    const int64_t cline = W >> hs, cstride = stride >> hs, cstep = step >> hs;
    const int64_t cx = x >> hs, cy = y >> vs;
    const int crows = rows >> vs, cwidth = 16 >> hs;
    const int64_t chroma_source =
        source_parity * cline + cstride * (cy + (cdy >> 1)) + cx + (cdx >> 1);
    if ((chroma_format != kChroma420 || setup.chroma_tested) &&
        (chroma_source < 0 ||
         chroma_source + (crows - 1) * cstep + (cyh ? cstride : 0) + cwidth + cxh >
             setup.chroma_size))
        return false;

    plan->luma = PlanePlan{static_cast<ptrdiff_t>(luma_source),
                           static_cast<ptrdiff_t>(dest_parity * W + stride * y + x),
                           static_cast<ptrdiff_t>(stride),
                           static_cast<ptrdiff_t>(step),
                           16,
                           rows,
                           4 * xh + 2 * yh};
    plan->chroma = PlanePlan{static_cast<ptrdiff_t>(chroma_source),
                             static_cast<ptrdiff_t>(dest_parity * cline + cstride * cy + cx),
                             static_cast<ptrdiff_t>(cstride),
                             static_cast<ptrdiff_t>(cstep),
                             cwidth,
                             crows,
                             4 * cxh + 2 * cyh};
    return true;
}

inline bool HasPlanes(const FramePlanes& p) { return p.y && p.cb && p.cr; }

// Forms a planned 4:2:0 area: one call of the three-plane kernel.
ZR_PREDICT_INLINE void RunPlan420(const AreaPlan& p, const FramePlanes& src, const FramePlanes& dst,
                                  int average) {
    assert(HasPlanes(src) && HasPlanes(dst));  // checked before the area is planned
    // clang-format off
    const Predict420Fn fn = g_predict_dsp->predict_420[Predict420Index(
        p.luma.kernel + average, p.chroma.kernel + average)];
    // clang-format on
    const uint8_t* const s[3] = {src.y + p.luma.source, src.cb + p.chroma.source,
                                 src.cr + p.chroma.source};
    uint8_t* const d[3] = {dst.y + p.luma.dest, dst.cb + p.chroma.dest, dst.cr + p.chroma.dest};
    fn(s, d, p.luma.rows, p.luma.neighbour, p.luma.step);
}

inline void RunPlanePlan(const PlanePlan& p, const uint8_t* src, uint8_t* dst, int average) {
    g_predict_dsp->predict[p.kernel + average](src + p.source, dst + p.dest, p.width, p.rows,
                                               p.neighbour, p.step);
}

// Forms a planned area of any chroma format, plane by plane.
inline void RunPlan(const AreaPlan& p, const FramePlanes& src, const FramePlanes& dst,
                    int average) {
    RunPlanePlan(p.luma, src.y, dst.y, average);
    RunPlanePlan(p.chroma, src.cb, dst.cb, average);
    RunPlanePlan(p.chroma, src.cr, dst.cr, average);
}

// 4:2:2 and 4:4:4, out of line so that the 4:2:0 path keeps its registers.
ZR_PREDICT_NOINLINE bool PredictAreaOtherChroma(const PictureParameters& picture,
                                                const CMPEGSliceDec::PredictionSetup& setup,
                                                const Area& area) {
    AreaPlan plan;
    if (!PlanArea(picture, setup, picture.chroma_format, area.source_parity, area.dest_parity,
                  area.field_lines, area.rows, 2 * int64_t{picture.coded_width}, area.x, area.y,
                  area.dx, area.dy, &plan))
        return false;
    RunPlan(plan, area.source, picture.current_frame, area.average);
    return true;
}

// The luma area and the two chroma areas, rows two plane lines apart. False
// when the area is skipped.
bool PredictArea(const PictureParameters& picture, const CMPEGSliceDec::PredictionSetup& setup,
                 const Area& area) {
    // A missing reference predicts nothing: the area keeps the output's content.
    if (!HasPlanes(area.source)) return false;
    if (picture.chroma_format != kChroma420) return PredictAreaOtherChroma(picture, setup, area);
    AreaPlan plan;
    if (!PlanArea(picture, setup, kChroma420, area.source_parity, area.dest_parity,
                  area.field_lines, area.rows, 2 * int64_t{picture.coded_width}, area.x, area.y,
                  area.dx, area.dy, &plan))
        return false;
    RunPlan420(plan, area.source, picture.current_frame, area.average);
    return true;
}

// The two field-line areas of frame prediction, one after the other.
ZR_PREDICT_NOINLINE bool PredictFrameAreasApart(const PictureParameters& picture,
                                                const CMPEGSliceDec::PredictionSetup& setup,
                                                const FramePlanes& ref, int32_t x, int32_t y,
                                                int32_t dx, int32_t dy, int average) {
    const bool top = PredictArea(picture, setup, Area{ref, 0, 0, 0, 8, x, y, dx, dy, average});
    const bool bottom = PredictArea(picture, setup, Area{ref, 1, 1, 0, 8, x, y, dx, dy, average});
    return top && bottom;
}

// The pair of frame prediction as one area of 16 rows one line apart
// (parities 0, frame lines). It reads what the bottom area reads and the line
// above it, so its plan passes exactly when both areas' plans pass. Not
// formed so when the reference is the output itself, where the order of the
// rows matters, or lacks planes (setup.joinable). False when the pair must
// be formed apart.
ZR_PREDICT_INLINE bool PredictJoinedPair(const PictureParameters& picture,
                                         const CMPEGSliceDec::PredictionSetup& setup,
                                         int chroma_format, int direction, const FramePlanes& ref,
                                         int32_t x, int32_t y, int32_t dx, int32_t dy,
                                         int average) {
    const FramePlanes& out = picture.current_frame;
    if (!setup.joinable[direction]) return false;
    AreaPlan plan;
    if (!PlanArea(picture, setup, chroma_format, 0, 0, 0, 16, int64_t{picture.coded_width}, x, y,
                  dx, dy, &plan))
        return false;
    if (chroma_format == kChroma420)
        RunPlan420(plan, ref, out, average);
    else
        RunPlan(plan, ref, out, average);
    return true;
}

ZR_PREDICT_NOINLINE bool PredictFrameAreasOtherChroma(const PictureParameters& picture,
                                                      const CMPEGSliceDec::PredictionSetup& setup,
                                                      int direction, const FramePlanes& ref,
                                                      int32_t x, int32_t y, int32_t dx, int32_t dy,
                                                      int average) {
    return PredictJoinedPair(picture, setup, picture.chroma_format, direction, ref, x, y, dx, dy,
                             average) ||
           PredictFrameAreasApart(picture, setup, ref, x, y, dx, dy, average);
}

// Frame prediction in a frame picture: the area of the top field lines
// (parities 0) and the one of the bottom field lines (parities 1) with the
// same vector. Their rows interleave to the 16 consecutive lines of the
// macroblock, so when both pass their tests they are formed together by one
// 16-row kernel call per plane, rows one line apart; the samples are the
// same. Otherwise the two areas are formed one after the other. False when
// either area is skipped. direction: 0 forward, 1 backward (ref is that
// reference).
bool PredictFrameAreas(const PictureParameters& picture,
                       const CMPEGSliceDec::PredictionSetup& setup, int direction,
                       const FramePlanes& ref, int32_t x, int32_t y, int32_t dx, int32_t dy,
                       int average) {
    if (picture.chroma_format != kChroma420)
        return PredictFrameAreasOtherChroma(picture, setup, direction, ref, x, y, dx, dy, average);
    return PredictJoinedPair(picture, setup, kChroma420, direction, ref, x, y, dx, dy, average) ||
           PredictFrameAreasApart(picture, setup, ref, x, y, dx, dy, average);
}

// The first field of the frame being decoded, as a reference addressing the
// frame's first line: the output planes of a bottom field start one plane
// line down.
FramePlanes SameFrameReference(const PictureParameters& picture) {
    FramePlanes planes = picture.current_frame;
    if (picture.picture_structure == kBottomField && planes.y && planes.cb && planes.cr) {
        planes.y -= picture.coded_width;
        planes.cb -= picture.chroma_width;
        planes.cr -= picture.chroma_width;
    }
    return planes;
}

inline int32_t VectorOf(const int32_t* PMV, int r, int s, int t) { return PMV[4 * r + 2 * s + t]; }
inline int32_t FieldSelect(const int32_t* mvfs, int r, int s) { return mvfs[2 * r + s]; }

bool Joinable(const FramePlanes& ref, const FramePlanes& out) {
    return HasPlanes(ref) && ref.y != out.y && ref.cb != out.cb && ref.cr != out.cr;
}

}  // namespace

void CMPEGSliceDec::BeginPrediction() {
    const PictureParameters& picture = *parent;
    PredictionSetup& s = prediction;
    const int64_t W = picture.coded_width, H = picture.coded_height;
    s.luma_size = W * H;
    s.chroma_size = int64_t{picture.chroma_width} * picture.chroma_height;
    s.chroma_tested =
        !(picture.chroma_format == kChroma420 && W % 16 == 0 && H % 16 == 0 &&
          2 * int64_t{picture.chroma_width} == W && 2 * int64_t{picture.chroma_height} == H);
    s.joinable[0] = Joinable(picture.forward_ref, picture.current_frame);
    s.joinable[1] = Joinable(picture.backward_ref, picture.current_frame);
}

bool CMPEGSliceDec::PredictMacroblock(int32_t x, int32_t y, int32_t macroblock_type,
                                      int32_t motion_type, const int32_t* PMV,
                                      const int32_t* motion_vertical_field_select,
                                      const int32_t* dmvector) {
    const PictureParameters& picture = *parent;
    // Whether every area that stores (rather than averages) was formed, and
    // one at least: otherwise some samples keep what the output held.
    bool complete = true, stored = false;
    auto note = [&](bool formed, int average) {
        if (!average) {
            complete &= formed;
            stored |= formed;
        }
    };
    const PredictionSetup& setup = prediction;
    auto area = [&](const Area& a) { note(PredictArea(picture, setup, a), a.average); };
    auto frame_areas = [&](int direction, int32_t dx, int32_t dy, int average) {
        const FramePlanes& ref = direction ? picture.backward_ref : picture.forward_ref;
        note(PredictFrameAreas(picture, setup, direction, ref, x, y, dx, dy, average), average);
    };
    const int32_t* mvfs = motion_vertical_field_select;
    const bool forward_motion = (macroblock_type & kMacroblockMotionForward) != 0;
    const bool backward_motion = (macroblock_type & kMacroblockMotionBackward) != 0;
    const bool forward_part = forward_motion || picture.picture_coding_type == kPictureP;
    const bool frame_picture = picture.picture_structure == kFramePicture;
    int32_t dual_prime_vectors[4] = {};  // [k][t] at 2k + t

    if (frame_picture) {
        const int32_t field_y = y >> 1;
        if (forward_part) {
            const FramePlanes& ref = picture.forward_ref;
            const int32_t type = forward_motion ? motion_type : kMotionFrame;
            if (type == kMotionFrame) {
                frame_areas(0, VectorOf(PMV, 0, 0, 0), VectorOf(PMV, 0, 0, 1), 0);
            } else if (type == kMotionField) {
                for (int r = 0; r < 2; ++r)
                    area(Area{ref, FieldSelect(mvfs, r, 0), r, 1, 8, x, field_y,
                              VectorOf(PMV, r, 0, 0), VectorOf(PMV, r, 0, 1) >> 1, 0});
            } else if (type == kMotionDualPrime) {
                const int32_t mvx = VectorOf(PMV, 0, 0, 0), mvy = VectorOf(PMV, 0, 0, 1) >> 1;
                DeriveDualPrimeVectors(dual_prime_vectors, mvx, mvy, dmvector);
                // Each field from the same parity, then averaged with the
                // prediction from the opposite parity.
                area(Area{ref, 0, 0, 1, 8, x, field_y, mvx, mvy, 0});
                area(Area{ref, 1, 0, 1, 8, x, field_y, dual_prime_vectors[0], dual_prime_vectors[1],
                          1});
                area(Area{ref, 1, 1, 1, 8, x, field_y, mvx, mvy, 0});
                area(Area{ref, 0, 1, 1, 8, x, field_y, dual_prime_vectors[2], dual_prime_vectors[3],
                          1});
            }
            // motion_type 0 (reserved) forms no forward area.
        }
        if (backward_motion) {
            const FramePlanes& ref = picture.backward_ref;
            const int average = forward_part ? 1 : 0;
            if (motion_type == kMotionFrame) {
                frame_areas(1, VectorOf(PMV, 0, 1, 0), VectorOf(PMV, 0, 1, 1), average);
            } else {
                for (int r = 0; r < 2; ++r)
                    area(Area{ref, FieldSelect(mvfs, r, 1), r, 1, 8, x, field_y,
                              VectorOf(PMV, r, 1, 0), VectorOf(PMV, r, 1, 1) >> 1, average});
            }
        }
        return complete && stored;
    }

    // Field picture: field-line addressing throughout, destination parity 0
    // (the output planes address the field's first line).
    const int parity = picture.picture_structure == kBottomField ? 1 : 0;
    const bool same_frame_possible =
        picture.picture_coding_type == kPictureP && picture.second_field == 1;
    const FramePlanes same_frame = SameFrameReference(picture);
    auto forward_source = [&](int select) -> const FramePlanes& {
        return same_frame_possible && select != parity ? same_frame : picture.forward_ref;
    };
    if (forward_part) {
        const int32_t type = forward_motion ? motion_type : kMotionField;
        if (type == kMotionField) {
            const int select = FieldSelect(mvfs, 0, 0);
            area(Area{forward_source(select), select, 0, 1, 16, x, y, VectorOf(PMV, 0, 0, 0),
                      VectorOf(PMV, 0, 0, 1), 0});
        } else if (type == kMotion16x8) {
            for (int r = 0; r < 2; ++r) {
                const int select = FieldSelect(mvfs, r, 0);
                area(Area{forward_source(select), select, 0, 1, 8, x, y + 8 * r,
                          VectorOf(PMV, r, 0, 0), VectorOf(PMV, r, 0, 1), 0});
            }
        } else if (type == kMotionDualPrime) {
            const int32_t mvx = VectorOf(PMV, 0, 0, 0), mvy = VectorOf(PMV, 0, 0, 1);
            DeriveDualPrimeVectors(dual_prime_vectors, mvx, mvy, dmvector);
            const FramePlanes& opposite =
                picture.second_field == 1 ? same_frame : picture.forward_ref;
            area(Area{picture.forward_ref, parity, 0, 1, 16, x, y, mvx, mvy, 0});
            area(Area{opposite, 1 - parity, 0, 1, 16, x, y, dual_prime_vectors[0],
                      dual_prime_vectors[1], 1});
        }
    }
    if (backward_motion) {
        const FramePlanes& ref = picture.backward_ref;
        const int average = forward_part ? 1 : 0;
        if (motion_type == kMotionField) {
            area(Area{ref, FieldSelect(mvfs, 0, 1), 0, 1, 16, x, y, VectorOf(PMV, 0, 1, 0),
                      VectorOf(PMV, 0, 1, 1), average});
        } else if (motion_type == kMotion16x8) {
            for (int r = 0; r < 2; ++r)
                area(Area{ref, FieldSelect(mvfs, r, 1), 0, 1, 8, x, y + 8 * r,
                          VectorOf(PMV, r, 1, 0), VectorOf(PMV, r, 1, 1), average});
        }
        // motion_type 0 or 3 forms no backward area.
    }
    return complete && stored;
}
