// SPDX-License-Identifier: BSD-2-Clause
// Macroblock layer (ISO/IEC 13818-2 6.2.5, 7.2; ISO/IEC 11172-2 2.4.2.7):
// the macroblock loop of a slice, skipped macroblocks, macroblock modes,
// quantiser updates, coded_block_pattern and the predictor resets.
#include "common/mpeg_codes.h"
#include "slice/dsp.h"
#include "slice/macroblock_syntax.h"
#include "slice/motion_vector_syntax.h"
#include "slice/picture_parameters.h"
#include "slice/slice_decoder.h"
#include "slice/wide_bits.h"

namespace {

// Clears the blocks that may hold coefficients from earlier macroblocks (or
// from their allocation); the others are still all zero from their last
// clear, so every block starts the macroblock at zero. The blocks are
// allocated all or none (a slice decoder without them is never used), so
// one test of the last covers them all.
inline void ClearDirtyBlocks(int16_t* const* blocks, uint32_t* dirty) {
    if (blocks[11])
        for (uint32_t mask = *dirty & 0xFFF; mask; mask &= mask - 1)
            ClearBlock(blocks[__builtin_ctz(mask)]);
    *dirty = 0;
}

// First address beyond the macroblocks that reconstruction can place: those
// whose 16x16 area lies inside the coded width and the coded height (half of
// it in a field picture). Without this end a damaged slice could run its
// address past 32 bits with escapes and skipped macroblocks, or spend
// billions of iterations on macroblocks that are dropped anyway; with it the
// output is the same. A picture of width 0 has no macroblock at all (and is
// never divided by).
int64_t MacroblockAddressLimit(const PictureParameters& picture) {
    if (picture.mb_width <= 0) return 0;
    int64_t height = picture.coded_height;
    if (picture.picture_structure != kFramePicture) height >>= 1;
    return int64_t(picture.mb_width) * (height / 16);
}

// The coded blocks in the window at hand: the wide one hands its position
// over and takes the one after the blocks, the members' one is used as it is.
inline void ReadCodedBlocks(CMPEGSliceDec* d, WideBits& bits, uint32_t cbp, int32_t intra,
                            int32_t* dc_dct_pred) {
    bits.Seek(d->DecodeCodedBlocks(bits.Position(), cbp, intra, dc_dct_pred));
}
inline void ReadCodedBlocks(CMPEGSliceDec* d, MemberBits&, uint32_t cbp, int32_t intra,
                            int32_t* dc_dct_pred) {
    d->DecodeCodedBlocks(cbp, intra, dc_dct_pred);
}

template <class Bits>
ZR_WIDE_INLINE MacroblockModes ReadMacroblockModes(CMPEGSliceDec* slice, Bits& bits,
                                                   SliceState* state) {
    const PictureParameters& picture = *slice->parent;
    MacroblockModes modes = {};
    state->macroblock_type = ReadMacroblockType(slice, bits);
    if (slice->fault_flag) return modes;
    const int32_t type = state->macroblock_type;
    const bool frame_picture = picture.picture_structure == kFramePicture;

    if (type & (kMacroblockMotionForward | kMacroblockMotionBackward)) {
        if (frame_picture && picture.frame_pred_frame_dct) {
            state->motion_type = kMotionFrame;
        } else {
            state->motion_type = static_cast<int32_t>(bits.Peek(2));  // frame/field_motion_type
            bits.Skip(2);
        }
    } else if ((type & kMacroblockIntra) && picture.concealment_motion_vectors) {
        state->motion_type = frame_picture ? kMotionFrame : kMotionField;
    } else {
        state->motion_type = 0;
    }

    const int32_t motion_type = state->motion_type;
    if (frame_picture) {
        modes.motion_vector_count = motion_type == kMotionField ? 2 : 1;
        modes.mv_format = motion_type == kMotionFrame ? 1 : 0;
    } else {
        modes.motion_vector_count = motion_type == kMotion16x8 ? 2 : 1;
        modes.mv_format = 0;
    }
    modes.dmv = motion_type == kMotionDualPrime ? 1 : 0;
    modes.field_in_frame = (modes.mv_format == 0 && frame_picture) ? 1 : 0;

    if (frame_picture && !picture.frame_pred_frame_dct &&
        (type & (kMacroblockIntra | kMacroblockPattern))) {
        state->dct_type = static_cast<int32_t>(bits.Peek(1));  // dct_type
        bits.Skip(1);
    } else {
        state->dct_type = 0;
    }
    return modes;
}

template <class Bits>
ZR_WIDE_INLINE int32_t ReadMacroblock(CMPEGSliceDec* slice, Bits& bits, SliceState* state) {
    const PictureParameters& picture = *slice->parent;
    const MacroblockModes modes = ReadMacroblockModes(slice, bits, state);
    if (slice->fault_flag) return 0;
    const int32_t type = state->macroblock_type;
    const bool intra = (type & kMacroblockIntra) != 0;

    if (type & kMacroblockQuant) {
        slice->quantiser_scale = slice->QuantiserScale(bits.Peek(5));  // quantiser_scale_code
        bits.Skip(5);
    }
    // Since the last reload at most 15 bits were consumed by shifts (a 1-bit
    // increment, macroblock_type, motion_type, dct_type and
    // quantiser_scale_code); one reload serves them all.
    bits.Refill();

    if ((type & kMacroblockMotionForward) || (intra && picture.concealment_motion_vectors)) {
        if (picture.is_mpeg2)
            ReadMotionVectors(slice, bits, 0, state->PMV, state->dmvector,
                              state->motion_vertical_field_select, modes.motion_vector_count,
                              modes.mv_format, picture.f_code[0][0] - 1, picture.f_code[0][1] - 1,
                              modes.dmv, modes.field_in_frame);
        else if (picture.full_pel_forward_vector)
            ReadMotionVector<false, false, true>(slice, bits, &state->PMV[0], state->dmvector,
                                                 picture.forward_f_code - 1,
                                                 picture.forward_f_code - 1);
        else
            ReadMotionVector<false, false, false>(slice, bits, &state->PMV[0], state->dmvector,
                                                  picture.forward_f_code - 1,
                                                  picture.forward_f_code - 1);
    }
    if (slice->fault_flag) return 0;
    if (type & kMacroblockMotionBackward) {
        if (picture.is_mpeg2)
            ReadMotionVectors(slice, bits, 1, state->PMV, state->dmvector,
                              state->motion_vertical_field_select, modes.motion_vector_count,
                              modes.mv_format, picture.f_code[1][0] - 1, picture.f_code[1][1] - 1,
                              0, modes.field_in_frame);
        else if (picture.full_pel_backward_vector)
            ReadMotionVector<false, false, true>(slice, bits, &state->PMV[2], state->dmvector,
                                                 picture.backward_f_code - 1,
                                                 picture.backward_f_code - 1);
        else
            ReadMotionVector<false, false, false>(slice, bits, &state->PMV[2], state->dmvector,
                                                  picture.backward_f_code - 1,
                                                  picture.backward_f_code - 1);
    }
    if (slice->fault_flag) return 0;
    if (intra && picture.concealment_motion_vectors) bits.Flush(1);  // marker_bit

    const int32_t block_count = picture.block_count;
    int32_t cbp = 0;
    if (type & kMacroblockPattern) {
        cbp = ReadCodedBlockPattern(slice, bits);
        if (picture.chroma_format == kChroma422)
            cbp = cbp * 4 + static_cast<int32_t>(bits.Get(2));  // coded_block_pattern_1
        else if (picture.chroma_format == kChroma444)
            cbp = cbp * 64 + static_cast<int32_t>(bits.Get(6));  // coded_block_pattern_2
    } else if (intra) {
        cbp = (1 << block_count) - 1;
    }
    if (slice->fault_flag) return 0;

    ClearDirtyBlocks(slice->blocks, &slice->dirty_blocks);
    slice->coded_blocks = 0;
    ReadCodedBlocks(slice, bits, static_cast<uint32_t>(cbp), intra, state->dc_dct_pred);
    if (slice->fault_flag) return 0;

    if (picture.picture_coding_type == kPictureD) bits.Flush(1);  // end_of_macroblock

    if (!intra)
        for (int c = 0; c < 3; ++c) state->dc_dct_pred[c] = 0;
    if (intra && !picture.concealment_motion_vectors)
        for (int i = 0; i < 8; ++i) state->PMV[i] = 0;
    if (picture.picture_coding_type == kPictureP &&
        !(type & (kMacroblockIntra | kMacroblockMotionForward))) {
        // No forward vector in a P picture: predicted forward with a zero vector.
        state->PMV[0] = state->PMV[1] = state->PMV[4] = state->PMV[5] = 0;
        if (picture.picture_structure == kFramePicture) {
            state->motion_type = kMotionFrame;
        } else {
            state->motion_type = kMotionField;
            state->motion_vertical_field_select[0] =
                picture.picture_structure == kBottomField ? 1 : 0;
        }
    }
    return 1;
}

// The macroblock loop, in the wide window held in registers from one
// macroblock to the next (the members' window is set once, at the end).
// Every macroblock leaves the window reloaded (the coded blocks' position is
// taken back with a reload, also when there are none; a longer increment
// code is read with a reload), so the header's fields up to the quantiser
// (at most 1 + 6 + 2 + 1 + 5 bits) are consumed by shifts alone, within the
// 57 bits a reload leaves, and reloaded once after them.
ZR_WIDE_INLINE void ReadMacroblocks(CMPEGSliceDec* slice, WideBits& bits, SliceState* state) {
    const int64_t limit = MacroblockAddressLimit(*slice->parent);
    while (state->macroblock_address < limit) {
        if (state->address_increment == 0) {
            if (bits.Peek(23) == 0) return;  // a start code or the end of the data
            if (slice->fault_flag) return;
            if (bits.Peek(1)) {
                // The 1-bit code of increment 1, the common case, read here.
                bits.Skip(1);
                state->address_increment = 1;
            } else {
                state->address_increment = ReadMacroblockAddressIncrement(slice, bits);
                if (slice->fault_flag) return;
            }
        }
        if (state->address_increment == 1) {
            if (!ReadMacroblock(slice, bits, state)) return;
        } else {
            slice->DecodeSkippedMacroblock(state);
        }
        slice->ReconstructMacroblock(
            state->macroblock_address, state->macroblock_type, state->motion_type, state->PMV,
            state->motion_vertical_field_select, state->dmvector, state->dct_type);
        if (slice->fault_flag) return;  // the macroblock belongs to another slice
        ++state->macroblock_address;
        --state->address_increment;
    }
}
}  // namespace

// The window is a local here, its address taken by no call (ReadMacroblocks
// and all it reads with are inlined), so that it lives in registers.
void CMPEGSliceDec::DecodeMacroblocks(SliceState* state) {
    BeginReconstruction();
    WideBits bits(this, WindowPosition(this));
    ReadMacroblocks(this, bits, state);
    StoreWindow(this, bits.Position());
}

int32_t CMPEGSliceDec::DecodeMacroblock(SliceState* state) {
    MemberBits bits(this);
    return ReadMacroblock(this, bits, state);
}

MacroblockModes CMPEGSliceDec::DecodeMacroblockModes(SliceState* state) {
    MemberBits bits(this);
    return ReadMacroblockModes(this, bits, state);
}

int32_t CMPEGSliceDec::GetMacroblockType() {
    MemberBits bits(this);
    return ReadMacroblockType(this, bits);
}

int32_t CMPEGSliceDec::GetCodedBlockPattern() {
    MemberBits bits(this);
    return ReadCodedBlockPattern(this, bits);
}

void CMPEGSliceDec::DecodeSkippedMacroblock(SliceState* state) {
    const PictureParameters& picture = *parent;
    ClearDirtyBlocks(blocks, &dirty_blocks);
    coded_blocks = 0;
    for (int c = 0; c < 3; ++c) state->dc_dct_pred[c] = 0;
    if (picture.picture_coding_type == kPictureP)
        state->PMV[0] = state->PMV[1] = state->PMV[4] = state->PMV[5] = 0;
    if (picture.picture_structure == kFramePicture) {
        state->motion_type = kMotionFrame;
    } else {
        // The field of the same parity.
        state->motion_type = kMotionField;
        const int32_t select = picture.picture_structure == kBottomField ? 1 : 0;
        state->motion_vertical_field_select[0] = select;
        state->motion_vertical_field_select[1] = select;
    }
    state->macroblock_type &= ~kMacroblockIntra;
}
