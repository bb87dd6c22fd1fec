// SPDX-License-Identifier: BSD-2-Clause
// Parsers of single headers: each reads the bits after a start code, as
// ISO/IEC 13818-2 6.2 and ISO/IEC 11172-2 2.4.2 lay them out, into the
// module's records or the host's header structs.
#include "host/input/es_headers.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "common/mpeg_codes.h"
#include "host/input/header_bits.h"

namespace zrdec {

// clang-format off
const uint8_t kZigzagScan[64] = {
     0,  1,  8, 16,  9,  2,  3, 10,
    17, 24, 32, 25, 18, 11,  4,  5,
    12, 19, 26, 33, 40, 48, 41, 34,
    27, 20, 13,  6,  7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46,
    53, 60, 61, 54, 47, 55, 62, 63,
};
// clang-format on

namespace {

// Reads 64 matrix entries in zigzag order into natural (row-major) order.
void ReadMatrix(HeaderBits& bits, uint8_t natural[64]) {
    for (int i = 0; i < 64; ++i)
        natural[kZigzagScan[i]] = static_cast<uint8_t>(bits.Get(8));
}

}  // namespace

std::string Truncated(const char* header, size_t needed_bits, size_t available) {
    return std::string(header) + kTruncated + "expected " + std::to_string((needed_bits + 7) / 8) +
           " bytes after its start code, the file has " + std::to_string(available);
}

Status ParseSequenceHeader(const uint8_t* p, size_t n, MpegSequenceInfo& info) {
    info = MpegSequenceInfo{};
    HeaderBits bits(p, n);
    info.sequence_header_code = 0x000001B3u;
    info.horizontal_size_value = static_cast<uint16_t>(bits.Get(12));
    info.vertical_size_value = static_cast<uint16_t>(bits.Get(12));
    info.aspect_ratio_information = static_cast<uint8_t>(bits.Get(4));
    info.frame_rate_code = static_cast<uint8_t>(bits.Get(4));
    info.bit_rate_value = bits.Get(18);
    bits.Get(1);  // marker_bit
    info.vbv_buffer_size_value = static_cast<uint16_t>(bits.Get(10));
    info.constrained_parameters_flag = static_cast<uint8_t>(bits.Get(1));
    info.load_intra_quantiser_matrix = static_cast<uint8_t>(bits.Get(1));
    size_t needed = 64;
    if (info.load_intra_quantiser_matrix) {
        ReadMatrix(bits, info.intra_quantiser_matrix);
        needed += 512;
    }
    info.load_non_intra_quantiser_matrix = static_cast<uint8_t>(bits.Get(1));
    if (info.load_non_intra_quantiser_matrix) {
        ReadMatrix(bits, info.non_intra_quantiser_matrix);
        needed += 512;
    }
    if (bits.overrun) {
        return Status::Error(Truncated("sequence header", needed, n));
    }
    // A size whose 12 bits here are 0 is 0 or, with MPEG-2's extension, a
    // multiple of 4096: both are forbidden (ISO/IEC 13818-2 6.3.3).
    if (info.horizontal_size_value == 0 || info.vertical_size_value == 0) {
        return Status::Error(std::string("sequence header with a ") +
                             (info.horizontal_size_value == 0 ? "horizontal" : "vertical") +
                             " size of 0 or a multiple of 4096, which is forbidden");
    }
    return {};
}

Status ParseSequenceExtension(const uint8_t* p, size_t n, MpegSequenceExtInfo& ext) {
    ext = MpegSequenceExtInfo{};
    HeaderBits bits(p, n);
    ext.extension_start_code = 0x000001B5u;
    ext.extension_start_code_identifier = static_cast<uint8_t>(bits.Get(4));
    ext.profile_and_level_indication = static_cast<uint8_t>(bits.Get(8));
    ext.progressive_sequence = static_cast<uint8_t>(bits.Get(1));
    ext.chroma_format = static_cast<uint8_t>(bits.Get(2));
    ext.horizontal_size_extension = static_cast<uint8_t>(bits.Get(2));
    ext.vertical_size_extension = static_cast<uint8_t>(bits.Get(2));
    ext.bit_rate_extension = static_cast<uint16_t>(bits.Get(12));
    bits.Get(1);  // marker_bit
    ext.vbv_buffer_size_extension = static_cast<uint8_t>(bits.Get(8));
    ext.low_delay = static_cast<uint8_t>(bits.Get(1));
    ext.frame_rate_extension_n = static_cast<uint8_t>(bits.Get(2));
    ext.frame_rate_extension_d = static_cast<uint8_t>(bits.Get(5));
    if (bits.overrun) {
        return Status::Error(Truncated("sequence extension", 48, n));
    }
    if (ext.chroma_format == 0) {
        return Status::Error("sequence extension with the reserved chroma_format 0");
    }
    return {};
}

Status ParseSequenceDisplayExtension(const uint8_t* p, size_t n, SequenceHeader& seq) {
    HeaderBits bits(p, n);
    bits.Get(4);  // extension_start_code_identifier
    const uint8_t video_format = static_cast<uint8_t>(bits.Get(3));
    size_t needed = 40;
    const bool described = bits.Get(1) != 0;
    uint8_t colour[3] = {0, 0, 0};
    if (described) {
        for (uint8_t& code : colour)
            code = static_cast<uint8_t>(bits.Get(8));
        needed += 24;
    }
    uint16_t h = static_cast<uint16_t>(bits.Get(14));
    bits.Get(1);  // marker_bit
    uint16_t v = static_cast<uint16_t>(bits.Get(14));
    if (bits.overrun) {
        return Status::Error(Truncated("sequence display extension", needed, n));
    }
    seq.has_display_extension = true;
    seq.video_format = video_format;
    seq.has_colour_description = described;
    seq.colour_primaries = colour[0];
    seq.transfer_characteristics = colour[1];
    seq.matrix_coefficients = colour[2];
    seq.display_horizontal_size = h;
    seq.display_vertical_size = v;
    return {};
}

Status ParseGroupHeader(const uint8_t* p, size_t n, GroupHeader& group) {
    group = GroupHeader{};
    HeaderBits bits(p, n);
    group.drop_frame = bits.Get(1) != 0;
    group.hours = static_cast<uint8_t>(bits.Get(5));
    group.minutes = static_cast<uint8_t>(bits.Get(6));
    bits.Get(1);  // marker_bit
    group.seconds = static_cast<uint8_t>(bits.Get(6));
    group.pictures = static_cast<uint8_t>(bits.Get(6));
    group.closed_gop = bits.Get(1) != 0;
    group.broken_link = bits.Get(1) != 0;
    if (bits.overrun) {
        group = GroupHeader{};
        return Status::Error(Truncated("group of pictures header", 27, n));
    }
    return {};
}

Status ParsePictureHeader(const uint8_t* p, size_t n, PictureHeader& pic) {
    pic = PictureHeader{};
    HeaderBits bits(p, n);
    pic.temporal_reference = static_cast<uint16_t>(bits.Get(10));
    pic.picture_coding_type = static_cast<uint8_t>(bits.Get(3));
    bits.Get(16);  // vbv_delay
    if (bits.overrun) {
        return Status::Error(Truncated("picture header", 29, n));
    }
    if (pic.picture_coding_type < kPictureI || pic.picture_coding_type > kPictureD) {
        return Status::Error("picture header with the reserved picture_coding_type " +
                             std::to_string(pic.picture_coding_type));
    }
    if (pic.picture_coding_type == kPictureP || pic.picture_coding_type == kPictureB)
        bits.Get(4);  // full_pel_forward_vector, forward_f_code
    if (pic.picture_coding_type == kPictureB)
        bits.Get(4);                      // full_pel_backward_vector, backward_f_code
    while (!bits.overrun && bits.Get(1))  // extra_bit_picture
        bits.Get(8);                      // extra_information_picture
    pic.header_bytes = (bits.position() + 7) / 8;
    return {};
}

Status ParsePictureCodingExtension(const uint8_t* p, size_t n, PictureHeader& pic) {
    HeaderBits bits(p, n);
    bits.Get(4);   // extension_start_code_identifier
    bits.Get(16);  // f_code[0..1][0..1]
    bits.Get(2);   // intra_dc_precision
    uint8_t structure = static_cast<uint8_t>(bits.Get(2));
    pic.top_field_first = static_cast<uint8_t>(bits.Get(1));
    bits.Get(5);  // frame_pred_frame_dct .. alternate_scan
    pic.repeat_first_field = static_cast<uint8_t>(bits.Get(1));
    bits.Get(1);  // chroma_420_type
    pic.progressive_frame = static_cast<uint8_t>(bits.Get(1));
    if (bits.overrun) {
        return Status::Error(Truncated("picture coding extension", 33, n));
    }
    if (structure == 0) {
        return Status::Error("picture coding extension with the reserved picture_structure 0");
    }
    pic.picture_structure = structure;
    pic.has_coding_extension = true;
    return {};
}

void ParsePictureUserData(const uint8_t* p, size_t n, PictureHeader& pic) {
    // afd_data(): 'DTG1', then '0', active_format_flag, '000001', and with
    // the flag '1111' and the 4-bit active_format.
    static const uint8_t kDtg1[4] = {'D', 'T', 'G', '1'};
    // ATSC_user_data(): 'GA94', user_data_type_code 3, then cc_data():
    // process_em_data_flag, process_cc_data_flag, additional_data_flag,
    // cc_count (5 bits), em_data, cc_count triplets.
    static const uint8_t kGa94[4] = {'G', 'A', '9', '4'};
    if (n >= 7 && memcmp(p, kGa94, 4) == 0 && p[4] == 0x03 && (p[5] & 0x40)) {
        const size_t count = std::min<size_t>(p[5] & 0x1F, (n - 7) / 3);
        memcpy(pic.cc_data, p + 7, 3 * count);
        pic.cc_count = static_cast<uint8_t>(count);
        return;
    }
    if (n >= 2 && p[0] == 0x03) {
        ParseScte20UserData(p, n, pic);
        return;
    }
    if (n < 5 || memcmp(p, kDtg1, 4) != 0 || !(p[4] & 0x40))
        return;
    if (n >= 6)
        pic.active_format = static_cast<int8_t>(p[5] & 0x0F);
}

namespace {

uint8_t ReverseBits(uint32_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        r = static_cast<uint8_t>(r << 1 | ((b >> i) & 1));
    return r;
}

}  // namespace

void ParseScte20UserData(const uint8_t* p, size_t n, PictureHeader& pic) {
    // SCTE 20 user data: user_data_type_code 3, 7 reserved bits,
    // vbi_data_flag, then cc_count (5 bits) and per pair cc_priority (2),
    // field_number (2), line_offset (5), cc_data_1 and cc_data_2 (8 each,
    // sent least significant bit first) and a marker bit. A/53 caption data
    // of the same picture is preferred: it replaces these, and these do not
    // replace it.
    if (pic.cc_count || p[0] != 0x03)
        return;
    HeaderBits bits(p + 1, n - 1);
    bits.Get(7);
    if (!bits.Get(1))
        return;
    const uint32_t count = bits.Get(5);
    uint8_t got = 0;
    for (uint32_t i = 0; i < count && got < 31; ++i) {
        bits.Get(2);  // cc_priority
        const uint32_t field = bits.Get(2);
        bits.Get(5);  // line_offset
        const uint8_t b1 = ReverseBits(bits.Get(8)), b2 = ReverseBits(bits.Get(8));
        bits.Get(1);  // marker_bit
        if (bits.overrun)
            break;
        if (field == 0)
            continue;  // forbidden
        // Fields 1 and 3 (the repeated first field of a frame shown for three)
        // are line 21 of field 1.
        uint8_t* to = pic.cc_data + 3 * got++;
        to[0] = field == 2 ? 0xFD : 0xFC;
        to[1] = b1;
        to[2] = b2;
    }
    pic.cc_count = got;
}

void ParseGroupUserData(const uint8_t* p, size_t n, GroupHeader& group) {
    // 'CC', user_data_type_code 1, caption_block_size 0xF8, then a byte
    // whose low 5 bits count the frames, and per frame a field 1 block
    // (0xFF and two bytes) and a field 2 block (0xFE and two bytes).
    static const uint8_t kDvd[4] = {'C', 'C', 0x01, 0xF8};
    if (n < 5 || memcmp(p, kDvd, 4) != 0)
        return;
    const size_t blocks = std::min<size_t>(2 * (p[4] & 0x1F), (n - 5) / 3);
    size_t count = 0;
    for (size_t i = 0; i < blocks && count < 64; ++i) {
        const uint8_t* block = p + 5 + 3 * i;
        if (block[0] != 0xFF && block[0] != 0xFE)
            break;
        uint8_t* to = group.dvd_cc + 3 * count++;
        to[0] = block[0] == 0xFF ? 0xFC : 0xFD;
        to[1] = block[1];
        to[2] = block[2];
    }
    group.dvd_cc_count = static_cast<uint8_t>(count);
}

void ParsePictureDisplayExtension(const uint8_t* p, size_t n, PictureHeader& pic) {
    HeaderBits bits(p, n);
    bits.Get(4);  // extension_start_code_identifier
    pic.pan_scan_read = 0;
    for (int i = 0; i < 3; ++i) {
        const int16_t h = static_cast<int16_t>(bits.Get(16));
        bits.Get(1);  // marker_bit
        const int16_t v = static_cast<int16_t>(bits.Get(16));
        bits.Get(1);  // marker_bit
        if (bits.overrun)
            break;
        pic.frame_centre_horizontal_offset[i] = h;
        pic.frame_centre_vertical_offset[i] = v;
        pic.pan_scan_read = static_cast<uint8_t>(i + 1);
    }
}

int PanScanOffsets(const SequenceHeader& seq, const PictureHeader& pic) {
    if (!seq.has_extension)
        return 0;
    if (seq.ext.progressive_sequence)
        return pic.repeat_first_field ? (pic.top_field_first ? 3 : 2) : 1;
    if (pic.picture_structure != kFramePicture)
        return 1;
    return pic.repeat_first_field ? 3 : 2;
}

}  // namespace zrdec
