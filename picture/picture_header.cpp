// SPDX-License-Identifier: BSD-2-Clause
// Picture-level syntax: picture_header() and, for MPEG-2, the picture coding
// extension and a quantiser matrix extension directly after it
// (ISO/IEC 13818-2 6.2.3; ISO/IEC 11172-2 2.4.2.5). Nothing is validated:
// fields are stored as read, all-one bits where the data ran out.
#include "picture/picture_header.h"

#include "common/mpeg_codes.h"
#include "picture/mem_access.h"
#include "slice/coding_tables.h"

namespace {

// A matrix in the stream's zigzag order, placed in natural order.
void ReadMatrix(CZrMemAccess* bits, uint8_t* first, uint8_t* second) {
    for (int i = 0; i < 64; ++i) {
        const uint8_t value = static_cast<uint8_t>(bits->GetBits(8, 1));
        first[ScanTables[0][i]] = value;
        if (second) second[ScanTables[0][i]] = value;
    }
}

uint8_t Read8(CZrMemAccess* bits, uint8_t count) {
    return static_cast<uint8_t>(bits->GetBits(count, 1));
}
}  // namespace

void ParsePictureHeader(const uint8_t* data, uint32_t length, bool is_mpeg2,
                        const PictureHeaderRecords& records) {
    CZrMemAccess bits(data, length);

    MpegPictureHeaderInfo& ph = *records.header;
    ph.picture_start_code = static_cast<uint32_t>(bits.GetBits(32, 1));
    ph.temporal_reference = static_cast<uint16_t>(bits.GetBits(10, 1));
    ph.picture_coding_type = Read8(&bits, 3);
    ph.vbv_delay = static_cast<uint16_t>(bits.GetBits(16, 1));
    if (ph.picture_coding_type == kPictureP || ph.picture_coding_type == kPictureB) {
        ph.full_pel_forward_vector = Read8(&bits, 1);
        ph.forward_f_code = Read8(&bits, 3);
    }
    if (ph.picture_coding_type == kPictureB) {
        ph.full_pel_backward_vector = Read8(&bits, 1);
        ph.backward_f_code = Read8(&bits, 3);
    }
    // extra_bit_picture / extra_information_picture
    while (bits.GetBits(1, 0) == 1) {
        bits.GetBits(1, 1);
        bits.GetBits(8, 1);
    }
    bits.GetBits(1, 1);

    if (is_mpeg2) {
        MpegPictureCodingExtInfo& pce = *records.coding_ext;
        bits.NextStartCode();
        pce.extension_start_code = static_cast<uint32_t>(bits.GetBits(32, 1));
        pce.extension_start_code_identifier = Read8(&bits, 4);
        pce.f_code[0][0] = Read8(&bits, 4);
        pce.f_code[0][1] = Read8(&bits, 4);
        pce.f_code[1][0] = Read8(&bits, 4);
        pce.f_code[1][1] = Read8(&bits, 4);
        pce.intra_dc_precision = Read8(&bits, 2);
        pce.picture_structure = Read8(&bits, 2);
        pce.top_field_first = Read8(&bits, 1);
        pce.frame_pred_frame_dct = Read8(&bits, 1);
        pce.concealment_motion_vectors = Read8(&bits, 1);
        pce.q_scale_type = Read8(&bits, 1);
        pce.intra_vlc_format = Read8(&bits, 1);
        pce.alternate_scan = Read8(&bits, 1);
        pce.repeat_first_field = Read8(&bits, 1);
        pce.chroma_420_type = Read8(&bits, 1);
        pce.progressive_frame = Read8(&bits, 1);
        pce.composite_display_flag = Read8(&bits, 1);

        // Only the start code right after the coding extension is examined.
        MpegQuantMatrixExtInfo& q = *records.quant_matrix_ext;
        bits.NextStartCode();
        bool matrix_extension = false;
        if (uint32_t(bits.GetBits(32, 0)) == kExtensionStartCode) {
            bits.SkipBits(32);
            matrix_extension = (bits.GetBits(4, 0) & 0xFF) == kQuantMatrixExtensionId;
        }
        if (matrix_extension) {
            q.extension_start_code_identifier = Read8(&bits, 4);
            q.load_intra_quantiser_matrix = Read8(&bits, 1);
            if (q.load_intra_quantiser_matrix == 1)
                ReadMatrix(&bits, q.intra_quantiser_matrix, q.chroma_intra_quantiser_matrix);
            q.load_non_intra_quantiser_matrix = Read8(&bits, 1);
            if (q.load_non_intra_quantiser_matrix == 1)
                ReadMatrix(&bits, q.non_intra_quantiser_matrix,
                           q.chroma_non_intra_quantiser_matrix);
            q.load_chroma_intra_quantiser_matrix = Read8(&bits, 1);
            if (q.load_chroma_intra_quantiser_matrix == 1)
                ReadMatrix(&bits, q.chroma_intra_quantiser_matrix, nullptr);
            q.load_chroma_non_intra_quantiser_matrix = Read8(&bits, 1);
            if (q.load_chroma_non_intra_quantiser_matrix == 1)
                ReadMatrix(&bits, q.chroma_non_intra_quantiser_matrix, nullptr);
        } else {
            q.load_intra_quantiser_matrix = 0;
            q.load_non_intra_quantiser_matrix = 0;
            q.load_chroma_intra_quantiser_matrix = 0;
            q.load_chroma_non_intra_quantiser_matrix = 0;
        }
    }
}
