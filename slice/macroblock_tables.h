// SPDX-License-Identifier: BSD-2-Clause
// Variable-length code tables of the macroblock layer and of motion vectors:
// macroblock_type for P and B pictures (ISO/IEC 13818-2 Tables B-3, B-4),
// coded_block_pattern (Table B-9) and motion_code (Table B-10). Each table is
// indexed by a fixed number of peeked bits; a code shorter than the index
// fills every index that begins with it. Unreachable entries hold {0, 0}.
#ifndef ZR_SLICE_MACROBLOCK_TABLES_H
#define ZR_SLICE_MACROBLOCK_TABLES_H

#include "slice/coding_tables.h"

// macroblock_type, P pictures: Short by the first 3 of 6 peeked bits (codes of
// 1 to 3 bits, indexes 1..7), Long by all 6 bits (codes of 5 and 6 bits, 1..7).
extern const VlcEntry MacroblockTypePShort[8];
extern const VlcEntry MacroblockTypePLong[8];
// macroblock_type, B pictures: Short by the first 4 of 6 bits (2..15), Long by
// all 6 bits (1..7).
extern const VlcEntry MacroblockTypeBShort[16];
extern const VlcEntry MacroblockTypeBLong[8];

// coded_block_pattern_420 by the first 5 of 9 peeked bits (codes of 3 to 5
// bits, 8..31), the first 8 bits (6 to 8 bits, 4..63) and all 9 (1..7; the
// code 0000 0000 1 is coded_block_pattern 0).
extern const VlcEntry CodedBlockPattern5[32];
extern const VlcEntry CodedBlockPattern8[64];
extern const VlcEntry CodedBlockPattern9[8];

// motion_code: {magnitude, bits after the leading 0 not counting the sign},
// keyed by v, the 9 bits after that leading 0. A by v >> 6 (v >= 64), B by
// v >> 3 (24 <= v < 64), C by v - 12 (12 <= v < 24).
struct MotionCodeTables {
    VlcEntry a[8];
    VlcEntry b[8];
    VlcEntry c[12];
};
extern const MotionCodeTables kMotionCodeTables;

// Single-lookup forms of the tables above, derived from them at compile time,
// for the decoder's hot path: one peek, one load. Length 0 marks the invalid
// codes (the all-zero prefixes).
struct ShortVlc {
    int8_t value;
    uint8_t length;
};
template <int kSize>
struct ShortVlcTable {
    ShortVlc e[kSize];
};
// macroblock_type by 6 peeked bits, P and B pictures.
extern const ShortVlcTable<64> MacroblockTypeP64;
extern const ShortVlcTable<64> MacroblockTypeB64;
// coded_block_pattern_420 by 9 peeked bits.
extern const ShortVlcTable<512> CodedBlockPattern512;
// Signed motion_code by 11 peeked bits: the leading bit, the code bits after
// it and the sign bit, lengths counting all of them ('1' alone is 0, length 1).
extern const ShortVlcTable<2048> MotionCode2048;

#endif  // ZR_SLICE_MACROBLOCK_TABLES_H
