// SPDX-License-Identifier: BSD-2-Clause
// The colour of a sequence: the primaries, transfer characteristics and
// matrix coefficients in force (the codes of ISO/IEC 13818-2 tables 6-7, 6-8
// and 6-9), their names in reports, and the matrix that turns Y'CbCr into
// R'G'B' for pictures to look at.
#ifndef ZRDEC_COLOUR_H
#define ZRDEC_COLOUR_H

#include <stdint.h>

#include "host/input/es_headers.h"

namespace zrdec {

enum : uint8_t {
    kColourBt709 = 1,
    kColourUnspecified = 2,
    kColourFcc = 4,  // matrix only; 4 is BT.470 System M in the other two tables
    kColourBt470bg = 5,
    kColourSmpte170m = 6,
    kColourSmpte240m = 7,
};

struct Colour {
    // What the stream says, or what it means when it says nothing:
    // an MPEG-2 sequence without colour_description has BT.709 in all three
    // (ISO/IEC 13818-2 6.3.6); MPEG-1 video has the Y'CbCr of ITU-R BT.601
    // (ISO/IEC 11172-2), and no primaries or transfer characteristics
    // (kColourUnspecified).
    uint8_t primaries = kColourBt709;
    uint8_t transfer = kColourBt709;
    uint8_t matrix = kColourBt709;
    bool described = false;  // the sequence display extension carried them
    bool mpeg1 = false;
};

Colour ColourOf(const SequenceHeader& seq);

// ffprobe's names of the codes (color_primaries, color_transfer,
// color_space); null for 2 (unspecified) and "reserved" for a code the
// tables do not define.
const char* PrimariesName(uint8_t code);
const char* TransferName(uint8_t code);
const char* MatrixName(uint8_t code);

// Limited-range Y'CbCr (Y' 16..235, Cb and Cr 16..240) to 8-bit R'G'B',
// 16.16 fixed point: R = y (Y' - 16) + r_v (Cr - 128) and so on.
struct RgbMatrix {
    int y, r_v, g_u, g_v, b_u;
};
// The matrix of a matrix_coefficients code: BT.709, FCC, BT.601 (5 and 6
// are the same) or SMPTE 240M; the BT.709 one for codes without a matrix
// of their own (unspecified, reserved), as for a stream that says nothing.
RgbMatrix RgbMatrixOf(uint8_t matrix_coefficients);
// The matrix that RgbMatrixOf takes: the code itself, or kColourBt709.
uint8_t RgbMatrixCode(uint8_t matrix_coefficients);

}  // namespace zrdec

#endif  // ZRDEC_COLOUR_H
