// SPDX-License-Identifier: BSD-2-Clause
#include "picture/records.h"

#include <string.h>

namespace {
// Natural (row-major) order.
const uint8_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,
};
}  // namespace

void SetDefaultIntraMatrix(uint8_t* matrix) { memcpy(matrix, kDefaultIntraMatrix, 64); }

void SetDefaultMatrices(uint8_t* intra, uint8_t* non_intra) {
    SetDefaultIntraMatrix(intra);
    memset(non_intra, 16, 64);
}

void InitSequenceInfo(MpegSequenceInfo* info) {
    memset(info, 0, sizeof(*info));
    SetDefaultMatrices(info->intra_quantiser_matrix, info->non_intra_quantiser_matrix);
}

void InitSequenceExtInfo(MpegSequenceExtInfo* info) {
    memset(info, 0, sizeof(*info));
    info->profile_and_level_indication = 128;
}

void InitQuantMatrixExtInfo(MpegQuantMatrixExtInfo* info) {
    memset(info, 0, sizeof(*info));
    SetDefaultMatrices(info->intra_quantiser_matrix, info->non_intra_quantiser_matrix);
    SetDefaultMatrices(info->chroma_intra_quantiser_matrix,
                       info->chroma_non_intra_quantiser_matrix);
}
