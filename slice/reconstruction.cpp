// Macroblock reconstruction: places a parsed macroblock in the output planes.
// Intra blocks are transformed here and stored with a bias of 128 (their DC
// is relative to a predictor reset to 0); non-intra macroblocks get their
// prediction first and every block, coded or not, is added onto it.
#include <stddef.h>
#include <stdint.h>

#include "picture/mpeg_decoder.h"
#include "slice/coding_tables.h"
#include "slice/dsp.h"
#include "slice/idct.h"
#include "slice/slice_decoder.h"

namespace {

inline uint8_t ClampSample(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// d = clamp(d + b) or d = clamp(b + 128) over 8 rows of 8 samples. For 16-bit
// block values this equals the kernels' saturating 16-bit addition followed by
// saturation to 8 bits.
void AddBlockScalar(const int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    for (int r = 0; r < 8; ++r, dst += line_step)
        for (int k = 0; k < 8; ++k) dst[k] = ClampSample(dst[k] + block[8 * r + k]);
}

void StoreBlockScalar(const int16_t* block, uint8_t* dst, ptrdiff_t line_step) {
    for (int r = 0; r < 8; ++r, dst += line_step)
        for (int k = 0; k < 8; ++k) dst[k] = ClampSample(block[8 * r + k] + 128);
}

}  // namespace

void CMPEGSliceDec::ReconstructMacroblock(int32_t macroblock_address, int32_t macroblock_type,
                                          int32_t motion_type, const int32_t* PMV,
                                          const int32_t* motion_vertical_field_select,
                                          const int32_t* dmvector, int32_t dct_type) {
    const CMPEGDecoder& dec = *parent;
    const FramePlanes& out = dec.current_frame;
    // Without a macroblock width (unusable geometry) there is no position,
    // and without output planes or blocks nothing can be written; the
    // division below would otherwise divide by zero.
    if (dec.mb_width <= 0 || !out.y || !out.cb || !out.cr || !IsUsable()) return;

    // Row and column cannot overflow; the sample position can for a damaged
    // address, so it is formed in 64 bits and anything beyond the picture
    // fails the position check.
    const int64_t x = int64_t{macroblock_address % dec.mb_width} * 16;
    const int64_t y = int64_t{macroblock_address / dec.mb_width} * 16;
    if (x < 0 || y < 0 || x > INT32_MAX || y > INT32_MAX) return;
    const int32_t mx = static_cast<int32_t>(x), my = static_cast<int32_t>(y);
    if (!IsMacroblockInPicture(mx, my)) return;

    if (macroblock_type & kMacroblockIntra) {
        for (int i = 0; i < dec.block_count; ++i) {
            InverseDct8x8(blocks[i]);
            WriteBlock(i, mx, my, dct_type, 0);
        }
        return;
    }
    PredictMacroblock(mx, my, macroblock_type, motion_type, PMV, motion_vertical_field_select,
                      dmvector);
    for (int i = 0; i < dec.block_count; ++i) WriteBlock(i, mx, my, dct_type, 1);
}

int32_t CMPEGSliceDec::IsMacroblockInPicture(int32_t x, int32_t y) const {
    const CMPEGDecoder& dec = *parent;
    const int64_t height = dec.picture_structure == 3 ? dec.coded_height : dec.coded_height >> 1;
    return x >= 0 && y >= 0 && int64_t{x} + 16 <= dec.coded_width && int64_t{y} + 16 <= height
               ? 1
               : 0;
}

void CMPEGSliceDec::WriteBlock(int block, int32_t x, int32_t y, int32_t dct_type, int add) {
    const CMPEGDecoder& dec = *parent;
    const int component = BlockComponent[block];
    uint8_t* plane;
    ptrdiff_t L, column, row, h;
    if (component == 0) {
        plane = dec.current_frame.y;
        L = dec.coded_width;
        column = x;
        row = y;
        h = 8 * (block & 1);
    } else {
        plane = component == 1 ? dec.current_frame.cb : dec.current_frame.cr;
        L = dec.chroma_width;
        column = dec.chroma_format == 3 ? x : x >> 1;
        row = dec.chroma_format == 1 ? y >> 1 : y;
        h = block & 8;
    }
    const ptrdiff_t v = (block >> 1) & 1;

    uint8_t* first;
    ptrdiff_t line_step;
    if (dec.picture_structure != 3) {
        // Field picture: consecutive lines of the field are two plane lines apart.
        first = plane + (row + 8 * v) * 2 * L + column + h;
        line_step = 2 * L;
    } else if (dct_type == 1 && (component == 0 || dec.chroma_format != 1)) {
        // Field DCT: the block takes every second line of the macroblock.
        first = plane + (row + v) * L + column + h;
        line_step = 2 * L;
    } else {
        first = plane + (row + 8 * v) * L + column + h;
        line_step = L;
    }

    const int16_t* coefficients = blocks[block];
    const BlockDsp* dsp = g_block_dsp;
    if (add) {
        if (dsp && dsp->add_block)
            dsp->add_block(coefficients, first, line_step);
        else
            AddBlockScalar(coefficients, first, line_step);
    } else {
        if (dsp && dsp->store_block)
            dsp->store_block(coefficients, first, line_step);
        else
            StoreBlockScalar(coefficients, first, line_step);
    }
}
