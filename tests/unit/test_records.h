// SPDX-License-Identifier: BSD-2-Clause
// Helpers that build sequence records and picture headers for unit tests.
#ifndef ZR_TESTS_UNIT_TEST_RECORDS_H
#define ZR_TESTS_UNIT_TEST_RECORDS_H

#include <string.h>

#include <vector>

#include "picture/records.h"
#include "zrzizare/kernel_codec.h"

namespace zrtest {

inline MpegSequenceInfo SequenceInfo(int width, int height) {
    MpegSequenceInfo info;
    InitSequenceInfo(&info);
    info.sequence_header_code = 0x1B3;
    info.horizontal_size_value = uint16_t(width & 0xFFF);
    info.vertical_size_value = uint16_t(height & 0xFFF);
    return info;
}

inline MpegSequenceExtInfo SequenceExt(int width, int height, int chroma_format, int progressive) {
    MpegSequenceExtInfo ext;
    InitSequenceExtInfo(&ext);
    ext.extension_start_code = 0x1B5;
    ext.extension_start_code_identifier = 1;
    ext.progressive_sequence = uint8_t(progressive);
    ext.chroma_format = uint8_t(chroma_format);
    ext.horizontal_size_extension = uint8_t(width >> 12);
    ext.vertical_size_extension = uint8_t(height >> 12);
    return ext;
}

// Writes bits most significant first.
class BitWriter {
public:
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (bit_ == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> bit_);
            bit_ = (bit_ + 1) & 7;
        }
    }
    void AlignZero() {
        while (bit_) Put(0, 1);
    }
    void StartCode(uint8_t code) {
        AlignZero();
        Put(0x000001, 24);
        Put(code, 8);
    }
    void Bytes(std::initializer_list<uint8_t> list) {
        AlignZero();
        for (uint8_t b : list) bytes_.push_back(b);
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int bit_ = 0;
};

struct CodingExt {
    int f_code[4] = {15, 15, 15, 15};
    int intra_dc_precision = 0;
    int picture_structure = 3;
    int top_field_first = 0;
    int frame_pred_frame_dct = 1;
    int concealment_motion_vectors = 0;
    int q_scale_type = 0;
    int intra_vlc_format = 0;
    int alternate_scan = 0;
    int progressive_frame = 1;
};

inline void PictureHeader(BitWriter* w, int type, int f_code = 1) {
    w->StartCode(0x00);
    // clang-format off
    w->Put(0, 10);     // temporal_reference
    w->Put(type, 3);   // picture_coding_type
    w->Put(0xFFFF, 16);  // vbv_delay
    // clang-format on
    if (type == 2 || type == 3) w->Put(f_code, 4);  // full_pel_forward_vector, forward_f_code
    if (type == 3) w->Put(f_code, 4);
    w->Put(0, 1);  // extra_bit_picture
}

inline void PictureCodingExtension(BitWriter* w, const CodingExt& e) {
    w->StartCode(0xB5);
    w->Put(8, 4);
    for (int f : e.f_code) w->Put(f, 4);
    w->Put(e.intra_dc_precision, 2);
    w->Put(e.picture_structure, 2);
    w->Put(e.top_field_first, 1);
    w->Put(e.frame_pred_frame_dct, 1);
    w->Put(e.concealment_motion_vectors, 1);
    w->Put(e.q_scale_type, 1);
    w->Put(e.intra_vlc_format, 1);
    w->Put(e.alternate_scan, 1);
    w->Put(0, 1);  // repeat_first_field
    w->Put(1, 1);  // chroma_420_type
    w->Put(e.progressive_frame, 1);
    w->Put(0, 1);  // composite_display_flag
}

}  // namespace zrtest

#endif  // ZR_TESTS_UNIT_TEST_RECORDS_H
