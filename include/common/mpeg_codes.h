// SPDX-License-Identifier: BSD-2-Clause
// The codes of ISO/IEC 13818-2 (and ISO/IEC 11172-2 for D pictures) that the
// decoder and its hosts compare: picture coding types, picture structures,
// chroma formats, motion types, DCT types and the extension identifiers the
// picture header parser looks for.
//
// Shared by the module's folders and by the hosts (zrdec, the GStreamer
// element), but not part of the binary contract: include/zrzizare/ holds that
// alone, and this header is not installed. The contract's records carry these
// codes as the stream codes them.
#ifndef ZR_COMMON_MPEG_CODES_H
#define ZR_COMMON_MPEG_CODES_H

#include <stdint.h>

// picture_coding_type (ISO/IEC 13818-2 Table 6-12; D pictures are
// ISO/IEC 11172-2 only).
constexpr int32_t kPictureI = 1;
constexpr int32_t kPictureP = 2;
constexpr int32_t kPictureB = 3;
constexpr int32_t kPictureD = 4;

// picture_structure (Table 6-14). MPEG-1 pictures are frame pictures.
constexpr int32_t kTopField = 1;
constexpr int32_t kBottomField = 2;
constexpr int32_t kFramePicture = 3;

// chroma_format (Table 6-5); MPEG-1 is 4:2:0.
constexpr int32_t kChroma420 = 1;
constexpr int32_t kChroma422 = 2;
constexpr int32_t kChroma444 = 3;

// frame_motion_type (Table 6-17) and field_motion_type (Table 6-18): 1 is
// field-based prediction in both, 2 frame-based prediction in a frame
// picture and 16x8 prediction in a field picture, 3 dual-prime in both.
constexpr int32_t kMotionField = 1;
constexpr int32_t kMotionFrame = 2;
constexpr int32_t kMotion16x8 = 2;
constexpr int32_t kMotionDualPrime = 3;

// dct_type: 1 field DCT, 0 frame DCT.
constexpr int32_t kFieldDct = 1;

// extension_start_code and extension_start_code_identifier (Table 6-2).
constexpr uint32_t kExtensionStartCode = 0x1B5;
constexpr int32_t kQuantMatrixExtensionId = 3;

#endif  // ZR_COMMON_MPEG_CODES_H
