// SPDX-License-Identifier: BSD-2-Clause
// Macroblock reconstruction: places a parsed macroblock in the output planes.
// Intra blocks are transformed here and stored with a bias of 128 (their DC
// is relative to a predictor reset to 0); non-intra macroblocks get their
// prediction first and their coded blocks are transformed and added onto it.
#include <stddef.h>
#include <stdint.h>

#include <cassert>

#include "common/mpeg_codes.h"
#include "slice/coding_tables.h"
#include "slice/dsp.h"
#include "slice/macroblock_claims.h"
#include "slice/picture_parameters.h"
#include "slice/slice_decoder.h"

namespace {

// Where the blocks of one component of a macroblock go: block rows are step
// bytes apart, the lower blocks (v = 1) start v_offset bytes below the upper
// ones and the right ones 8 bytes to the right of the left ones. Frame
// pictures place a field-DCT block on every second line of the macroblock
// (luma, and chroma unless 4:2:0); field pictures place every block on the
// field's lines, two plane lines apart.
struct ComponentTarget {
    ptrdiff_t step;
    ptrdiff_t v_offset;
};

inline ComponentTarget TargetOf(const PictureParameters& picture, ptrdiff_t L, bool field_dct) {
    if (picture.picture_structure != kFramePicture) return {2 * L, 16 * L};
    if (field_dct) return {2 * L, L};
    return {L, 8 * L};
}

struct MacroblockTarget {
    uint8_t* base[3];  // the macroblock's first sample, per component
    const CMPEGSliceDec::BlockLayout& layout;

    MacroblockTarget(const PictureParameters& picture, const CMPEGSliceDec::BlockLayout& blocks,
                     int32_t x, int32_t y)
        : layout(blocks) {
        // Field pictures address the field's lines, two plane lines apart.
        const ptrdiff_t lines = picture.picture_structure == kFramePicture ? 1 : 2;
        const ptrdiff_t column = picture.chroma_format == kChroma444 ? x : x >> 1;
        const ptrdiff_t row = picture.chroma_format == kChroma420 ? y >> 1 : y;
        const ptrdiff_t chroma = row * lines * picture.chroma_width + column;
        base[0] = picture.current_frame.y + ptrdiff_t{y} * lines * picture.coded_width + x;
        base[1] = picture.current_frame.cb + chroma;
        base[2] = picture.current_frame.cr + chroma;
    }
    uint8_t* First(int b) const { return base[BlockComponent[b]] + layout.offset[b]; }
    ptrdiff_t Step(int b) const { return layout.step[b]; }
};

}  // namespace

void CMPEGSliceDec::BeginReconstruction() {
    BeginPrediction();
    const PictureParameters& picture = *parent;
    // Without a macroblock width (unusable geometry) there is no position,
    // and without output planes or blocks nothing can be written: then no
    // macroblock of the slice is.
    const FramePlanes& out = picture.current_frame;
    writes_macroblocks = picture.mb_width > 0 && out.y && out.cb && out.cr && IsUsable();
    // The macroblock columns and rows that lie wholly inside the planes (the
    // picture's or the field's lines): a column c passes
    // IsMacroblockInPicture(16 c, y) exactly when c < inside_columns, and so
    // for rows. Zero or less when none does.
    const int64_t height = picture.picture_structure == kFramePicture ? picture.coded_height
                                                                      : picture.coded_height >> 1;
    inside_columns = picture.coded_width / 16;
    inside_rows = static_cast<int32_t>(height / 16);
    next_address = INT64_MIN;  // equal to no 32-bit address, negative ones included
    // The first sample of block b from the macroblock's (h is the 8 in b for
    // chroma, the right blocks of 4:4:4; b's lowest bit for luma), and its
    // line step, for frame and field DCT.
    for (int field_dct = 0; field_dct < 2; ++field_dct) {
        const ComponentTarget luma = TargetOf(picture, picture.coded_width, field_dct);
        const ComponentTarget chroma = TargetOf(picture, picture.chroma_width,
                                                field_dct && picture.chroma_format != kChroma420);
        BlockLayout& layout = block_layout[field_dct];
        for (int b = 0; b < 12; ++b) {
            const ComponentTarget& t = b < 4 ? luma : chroma;
            const ptrdiff_t v = (b >> 1) & 1, h = b < 4 ? 8 * (b & 1) : (b & 8);
            layout.offset[b] = v * t.v_offset + h;
            layout.step[b] = t.step;
        }
    }
}

void CMPEGSliceDec::ReconstructMacroblock(int32_t macroblock_address, int32_t macroblock_type,
                                          int32_t motion_type, const int32_t* PMV,
                                          const int32_t* motion_vertical_field_select,
                                          const int32_t* dmvector, int32_t dct_type) {
    const PictureParameters& picture = *parent;
    // Checked once for the slice; the division below needs mb_width > 0.
    if (!writes_macroblocks) return;

    // A damaged address can lie anywhere: only a column and row wholly
    // inside the planes have a position, and 16 times either fits in 32
    // bits then (each is below a 32-bit size divided by 16).
    // Most macroblocks follow the one before: their position is that one's
    // moved a column on.
    int32_t column, row;
    if (macroblock_address == next_address) {
        column = next_column;
        row = next_row;
    } else {
        if (macroblock_address < 0) return;
        column = macroblock_address % picture.mb_width;
        row = macroblock_address / picture.mb_width;
    }
    next_address = int64_t{macroblock_address} + 1;
    next_column = column + 1;
    next_row = row;
    if (next_column == picture.mb_width) {
        next_column = 0;
        ++next_row;
    }
    if (column >= inside_columns || row >= inside_rows) return;
    const int32_t mx = 16 * column, my = 16 * row;
    // A macroblock that writes nothing claims nothing: a non-intra one with
    // neither a prediction nor a coded block (a skipped one in an I
    // picture, say), and an intra one of a sequence whose chroma_format is
    // reserved, which has no blocks. Claimed, it would keep a later slice
    // out of the macroblock in stream order, but not when the later slice
    // wrote there first, as the workers' timing falls.
    const bool predicts =
        (macroblock_type & (kMacroblockMotionForward | kMacroblockMotionBackward)) ||
        picture.picture_coding_type == kPictureP;
    if (macroblock_type & kMacroblockIntra
            ? picture.block_count == 0
            : !predicts && !(coded_blocks & ((1u << picture.block_count) - 1)))
        return;
    // An earlier slice of this picture reaches this macroblock too (damaged
    // or repeated slices): its samples stay, and this slice goes on. The
    // claim's index is the address itself, not negative once the position
    // is inside the picture.
    const uint32_t index = static_cast<uint32_t>(macroblock_address);
    if (claims && !claims->Claim(index, slice_ordinal)) return;
    WriteMacroblock(mx, my, macroblock_type, motion_type, PMV, motion_vertical_field_select,
                    dmvector, dct_type);
    if (claims) claims->EndWrite(index, slice_ordinal);
}

void CMPEGSliceDec::WriteMacroblock(int32_t mx, int32_t my, int32_t macroblock_type,
                                    int32_t motion_type, const int32_t* PMV,
                                    const int32_t* motion_vertical_field_select,
                                    const int32_t* dmvector, int32_t dct_type) {
    const PictureParameters& picture = *parent;
    const int block_count = picture.block_count;
    assert(IsMacroblockInPicture(mx, my) && picture.current_frame.y && block_count <= 12);
    if (macroblock_type & kMacroblockIntra) {
        const MacroblockTarget target(picture, block_layout[dct_type == kFieldDct], mx, my);
        // Transform and store in one kernel, which leaves each block zero:
        // the blocks need no clearing before the next macroblock.
        const InverseDctWriteFn transform_store = g_idct_dsp->inverse_dct_store;
        for (int i = 0; i < block_count; ++i)
            transform_store(blocks[i], target.First(i), target.Step(i));
        dirty_blocks &= ~((1u << block_count) - 1);
        return;
    }
    if (!PredictMacroblock(mx, my, macroblock_type, motion_type, PMV, motion_vertical_field_select,
                           dmvector)) {
        // Samples the prediction did not reach would keep what the output
        // held, which depends on what another slice wrote there first: give
        // them a value of their own, then predict again over it.
        ConcealUnpredicted(mx, my);
        PredictMacroblock(mx, my, macroblock_type, motion_type, PMV, motion_vertical_field_select,
                          dmvector);
    }
    // Only the coded blocks: the others are zero and would change nothing
    // (a skipped macroblock has none). Each is transformed and added onto the
    // prediction in one kernel, which leaves the block zero.
    uint32_t pending = coded_blocks & ((1u << block_count) - 1);
    if (!pending) return;
    const MacroblockTarget target(picture, block_layout[dct_type == kFieldDct], mx, my);
    const InverseDctWriteFn transform_add = g_idct_dsp->inverse_dct_add;
    dirty_blocks &= ~pending;
    for (; pending; pending &= pending - 1) {
        const int i = __builtin_ctz(pending);
        transform_add(blocks[i], target.First(i), target.Step(i));
    }
}

void CMPEGSliceDec::ConcealUnpredicted(int32_t x, int32_t y) {
    const PictureParameters& picture = *parent;
    // Forward prediction with a zero vector from the same parity, as a
    // skipped macroblock of a P picture is predicted: always inside. Without
    // a forward reference (the host's record lacks planes) nothing is formed.
    static constexpr int32_t kZero[8] = {};
    const int32_t same_parity[4] = {picture.picture_structure == kBottomField ? 1 : 0, 0, 0, 0};
    const int32_t motion_type =
        picture.picture_structure == kFramePicture ? kMotionFrame : kMotionField;
    PredictMacroblock(x, y, kMacroblockMotionForward, motion_type, kZero, same_parity, kZero);
}

int32_t CMPEGSliceDec::IsMacroblockInPicture(int32_t x, int32_t y) const {
    const PictureParameters& picture = *parent;
    const int64_t height = picture.picture_structure == kFramePicture ? picture.coded_height
                                                                      : picture.coded_height >> 1;
    // clang-format off
    return x >= 0 && y >= 0 && int64_t{x} + 16 <= picture.coded_width && int64_t{y} + 16 <= height
               ? 1
               : 0;
    // clang-format on
}
