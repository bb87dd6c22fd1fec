// SPDX-License-Identifier: BSD-2-Clause
// Picture-level records filled by the picture header parser, and the default
// quantiser matrices. The sequence records crossing the module boundary live
// in the public contract header.
#ifndef ZR_PICTURE_RECORDS_H
#define ZR_PICTURE_RECORDS_H

#include <stdint.h>

#include "zrzizare/kernel_codec.h"

// picture_header() of ISO/IEC 13818-2 6.2.3 / ISO/IEC 11172-2 2.4.2.5.
struct MpegPictureHeaderInfo {
    uint32_t picture_start_code;
    uint16_t temporal_reference;
    uint8_t picture_coding_type;  // 1 I, 2 P, 3 B, 4 D
    uint16_t vbv_delay;
    uint8_t full_pel_forward_vector;
    uint8_t forward_f_code;
    uint8_t full_pel_backward_vector;
    uint8_t backward_f_code;
};

// picture_coding_extension() of ISO/IEC 13818-2 6.2.3.1.
struct MpegPictureCodingExtInfo {
    uint32_t extension_start_code;
    uint8_t extension_start_code_identifier;
    uint8_t f_code[2][2];  // [forward/backward][horizontal/vertical]
    uint8_t intra_dc_precision;
    uint8_t picture_structure;  // 1 top field, 2 bottom field, 3 frame
    uint8_t top_field_first;
    uint8_t frame_pred_frame_dct;
    uint8_t concealment_motion_vectors;
    uint8_t q_scale_type;
    uint8_t intra_vlc_format;
    uint8_t alternate_scan;
    uint8_t repeat_first_field;
    uint8_t chroma_420_type;
    uint8_t progressive_frame;
    uint8_t composite_display_flag;
};

// quant_matrix_extension() of ISO/IEC 13818-2 6.2.3.2, and the decoder's
// working set of the four matrices in natural order.
struct MpegQuantMatrixExtInfo {
    uint8_t extension_start_code_identifier;
    uint8_t load_intra_quantiser_matrix;
    uint8_t intra_quantiser_matrix[64];
    uint8_t load_non_intra_quantiser_matrix;
    uint8_t non_intra_quantiser_matrix[64];
    uint8_t load_chroma_intra_quantiser_matrix;
    uint8_t chroma_intra_quantiser_matrix[64];
    uint8_t load_chroma_non_intra_quantiser_matrix;
    uint8_t chroma_non_intra_quantiser_matrix[64];
};

// Writes the default intra quantiser matrix (ISO/IEC 13818-2 6.3.11) in
// natural order.
void SetDefaultIntraMatrix(uint8_t* matrix);

// Resets an intra / non-intra pair of matrices to the defaults.
void SetDefaultMatrices(uint8_t* intra, uint8_t* non_intra);

// The records' values at construction of a holder.
void InitSequenceInfo(MpegSequenceInfo* info);
void InitSequenceExtInfo(MpegSequenceExtInfo* info);
void InitQuantMatrixExtInfo(MpegQuantMatrixExtInfo* info);

#endif  // ZR_PICTURE_RECORDS_H
