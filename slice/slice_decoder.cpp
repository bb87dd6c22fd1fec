// SPDX-License-Identifier: BSD-2-Clause
// Slice bit window, slice start code and slice header (ISO/IEC 13818-2 6.2.4).
#include "slice/slice_decoder.h"

#include <stdio.h>

#include <cassert>

#include "platform/zr_platform.h"
#include "slice/coding_tables.h"
#include "slice/dsp.h"
#include "slice/macroblock_syntax.h"
#include "slice/picture_parameters.h"
#include "slice/wide_bits.h"

CMPEGSliceDec::CMPEGSliceDec(const PictureParameters* picture, const MacroblockClaims* claims_table)
    : parent(picture), claims(claims_table) {
    for (int i = 0; i < 12; ++i) {
        blocks[i] = static_cast<int16_t*>(zr::AlignedMalloc(128, 64));
        if (!blocks[i]) break;
    }
    if (!blocks[11]) {
        for (int i = 0; i < 12; ++i) {
            zr::AlignedFree(blocks[i]);
            blocks[i] = nullptr;
        }
    }
}

CMPEGSliceDec::~CMPEGSliceDec() {
    for (int i = 0; i < 12; ++i) {
        zr::AlignedFree(blocks[i]);
        blocks[i] = nullptr;
    }
}

void CMPEGSliceDec::InitialFill(const uint8_t* start) {
    slice_start = start;
    data_end = parent->picture_data + parent->picture_length;
    next_byte = start;
    bytes_past_end = 0;
    bit_window = 0;
    bit_count = 0;
    Refill();  // four bytes, the first on top; zeros past the data
}

int64_t CMPEGSliceDec::BitPosition() const {
    const int64_t loaded = (next_byte - slice_start) + bytes_past_end;
    return loaded * 8 - bit_count;
}

int64_t CMPEGSliceDec::BytesLeft() const { return (data_end - slice_start) - BitPosition() / 8; }

void CMPEGSliceDec::NextStartCode() {
    if (bit_count % 8) FlushBits(bit_count % 8);
    // The search ends at the end of the data, where the window holds only
    // zeros and can never show a start code.
    while ((bit_window >> 8) != 1) {
        if (bytes_past_end >= 4) return;
        FlushBits(8);
    }
}

void CMPEGSliceDec::SkipStartCode() {
    // A start code stands byte-aligned at the top of a full window.
    assert(bit_count == 32);
    // Clearing the window, not shifting it by 32 (undefined for 32 bits).
    bit_window = 0;
    bit_count -= 32;
    Refill();
}

int32_t CMPEGSliceDec::QuantiserScale(uint32_t quantiser_scale_code) const {
    if (!parent->is_mpeg2) return static_cast<int32_t>(quantiser_scale_code);
    if (parent->q_scale_type == 0) return 2 * static_cast<int32_t>(quantiser_scale_code);
    return NonLinearQuantiserScale[quantiser_scale_code & 31];
}

void CMPEGSliceDec::SkipExtraInformation() {
    while (GetBits(1)) FlushBits(8);  // extra_bit_slice, extra_information_slice
}

int32_t CMPEGSliceDec::ParseSliceHeader() {
    int32_t extension = 0;
    if (parent->is_mpeg2 == 1 && parent->vertical_size > 2800)
        extension = static_cast<int32_t>(GetBits(3));  // slice_vertical_position_extension
    quantiser_scale = QuantiserScale(GetBits(5));      // quantiser_scale_code
    if (GetBits(1)) {                                  // intra_slice_flag
        GetBits(1);                                    // intra_slice
        GetBits(1);                                    // reserved_bits
        GetBits(6);
        SkipExtraInformation();
    }
    return extension;
}

int32_t CMPEGSliceDec::GetMacroblockAddressIncrement() {
    MemberBits bits(this);
    return ReadMacroblockAddressIncrement(this, bits);
}

int32_t CMPEGSliceDec::start_of_slice(SliceState* state) {
    fault_flag = 0;
    NextStartCode();
    if ((bit_window >> 8) != 1 || !IsSliceStartCode(bit_window & 0xFF)) return -1;
    const int32_t slice_vertical_position = static_cast<int32_t>(bit_window & 0xFF);
    SkipStartCode();
    const int32_t extension = ParseSliceHeader();
    const int32_t increment = GetMacroblockAddressIncrement();
    if (fault_flag) {
        fputs("start_of_slice(): MBAinc unsuccessful\n", stderr);
        return 0;
    }
    // 64-bit: row and column terms can together pass 32 bits for huge pictures
    // combined with a long run of escapes; far addresses are clamped, they lie
    // outside every picture.
    int64_t address =
        int64_t(extension * 128 + slice_vertical_position - 1) * parent->mb_width + increment - 1;
    if (address > kIncrementLimit) address = kIncrementLimit;
    state->macroblock_address = static_cast<int32_t>(address);
    for (int c = 0; c < 3; ++c) state->dc_dct_pred[c] = 0;
    for (int i = 0; i < 8; ++i) state->PMV[i] = 0;
    state->address_increment = 1;
    return 1;
}

int32_t CMPEGSliceDec::DecodeSlice(const uint8_t* start) {
    // The module fills the kernel tables at load, and the picture level hands
    // slices only to slice decoders whose blocks were allocated.
    assert(g_idct_dsp && g_predict_dsp);
    assert(IsUsable());
    InitialFill(start);
    SliceState state = {};
    state.macroblock_address = 0;
    state.address_increment = 0;
    const int32_t result = start_of_slice(&state);
    if (result != 1) return result;
    fault_flag = 0;
    DecodeMacroblocks(&state);
    fault_flag = 0;
    return 0;
}
