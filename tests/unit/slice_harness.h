// SPDX-License-Identifier: BSD-2-Clause
// A slice decoder over a bit string, with a decoder whose geometry comes from
// a sequence record and whose picture parameters a test sets directly. The
// planes are allocated, so that the real reconstruction can run.
#ifndef ZR_TESTS_UNIT_SLICE_HARNESS_H
#define ZR_TESTS_UNIT_SLICE_HARNESS_H

#include <string.h>

#include <string>
#include <vector>

#include "picture/mpeg_decoder.h"
#include "platform/zr_platform.h"
#include "slice/slice_decoder.h"
#include "unit/test_records.h"

namespace zrtest {

// Bytes of a string of '0' and '1' (anything else ignored), zero-padded to a
// whole byte.
inline std::vector<uint8_t> FromBits(const std::string& bits, size_t* bit_count = nullptr) {
    std::vector<uint8_t> bytes;
    size_t n = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) bytes.push_back(0);
        if (c == '1') bytes.back() |= uint8_t(0x80 >> (n % 8));
        ++n;
    }
    if (bit_count) *bit_count = n;
    return bytes;
}

// Number of '0' and '1' characters.
inline int64_t BitLength(const std::string& bits) {
    size_t n = 0;
    FromBits(bits, &n);
    return int64_t(n);
}

class SliceHarness {
public:
    SliceHarness() = default;
    SliceHarness(const SliceHarness&) = delete;
    SliceHarness& operator=(const SliceHarness&) = delete;

    // MPEG-2 (or MPEG-1 when !mpeg2) sequence; a P frame picture with
    // frame_pred_frame_dct 1 and f_code 1 until a test changes it.
    void Sequence(int width, int height, bool mpeg2 = true, int chroma_format = 1,
                  int progressive = 1) {
        const MpegSequenceInfo seq = SequenceInfo(width, height);
        const MpegSequenceExtInfo ext = SequenceExt(width, height, chroma_format, progressive);
        decoder.SetSequence(&seq, mpeg2 ? &ext : nullptr, 0);
        decoder.picture_coding_type = 2;
        decoder.picture_structure = 3;
        decoder.frame_pred_frame_dct = 1;
        decoder.concealment_motion_vectors = 0;
        for (auto& row : decoder.f_code) row[0] = row[1] = 1;
        decoder.forward_f_code = decoder.backward_f_code = 1;
        decoder.full_pel_forward_vector = decoder.full_pel_backward_vector = 0;
        decoder.picture_coding_ext_info.top_field_first = 0;
        const size_t luma = size_t(decoder.coded_width) * decoder.coded_height + 64;
        const size_t chroma = size_t(decoder.chroma_width) * decoder.chroma_height + 64;
        for (int f = 0; f < 3; ++f) {
            planes[f][0].Allocate(luma, 16);
            planes[f][1].Allocate(chroma, 128);
            planes[f][2].Allocate(chroma, 128);
        }
        decoder.current_frame = Planes(0);
        decoder.forward_ref = Planes(1);
        decoder.backward_ref = Planes(2);
    }

    // Loads the bits (followed by zero bytes and a sequence end code) and
    // points the window at them.
    void Load(const std::string& bits) {
        data = FromBits(bits);
        data.insert(data.end(), {0, 0, 0, 0, 0, 1, 0xB7});
        decoder.picture_data = data.data();
        decoder.picture_length = int32_t(data.size());
        slice.InitialFill(data.data());
        slice.fault_flag = 0;
    }

    FramePlanes Planes(int f) {
        return FramePlanes{planes[f][0].data, planes[f][1].data, planes[f][2].data};
    }

    // A 64-byte aligned plane.
    struct Plane {
        uint8_t* data = nullptr;
        void Allocate(size_t size, uint8_t fill) {
            Free();
            data = static_cast<uint8_t*>(zr::AlignedMalloc(size, 64));
            if (data) memset(data, fill, size);
        }
        void Free() {
            if (data) zr::AlignedFree(data);
            data = nullptr;
        }
        ~Plane() { Free(); }
    };

    CMPEGDecoder decoder;
    CMPEGSliceDec slice{&decoder};
    std::vector<uint8_t> data;
    Plane planes[3][3];
};

}  // namespace zrtest

#endif  // ZR_TESTS_UNIT_SLICE_HARNESS_H
