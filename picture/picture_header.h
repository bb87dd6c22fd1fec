// SPDX-License-Identifier: BSD-2-Clause
// The picture header parser: picture_header() and, for MPEG-2, the picture
// coding extension and a quantiser matrix extension directly after it
// (ISO/IEC 13818-2 6.2.3; ISO/IEC 11172-2 2.4.2.5).
#ifndef ZR_PICTURE_PICTURE_HEADER_H
#define ZR_PICTURE_PICTURE_HEADER_H

#include <stdint.h>

#include "picture/records.h"

// The records one picture header fills. The parser writes only the fields
// the header codes, so the others keep what the holder's records held.
struct PictureHeaderRecords {
    MpegPictureHeaderInfo* header;
    MpegPictureCodingExtInfo* coding_ext;      // MPEG-2 only
    MpegQuantMatrixExtInfo* quant_matrix_ext;  // MPEG-2 only
};

// Parses the picture header at data (length bytes, from its start code)
// into the records. Nothing is validated: fields are stored as read,
// all-one bits where the data ran out. data must not be null.
void ParsePictureHeader(const uint8_t* data, uint32_t length, bool is_mpeg2,
                        const PictureHeaderRecords& records);

#endif  // ZR_PICTURE_PICTURE_HEADER_H
