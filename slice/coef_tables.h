// SPDX-License-Identifier: BSD-2-Clause
// Lookup tables of the block-layer variable-length codes: dct_dc_size
// (ISO/IEC 13818-2 Tables B-12, B-13) and the run/level codes of Tables B-14
// and B-15. Constant data, built at compile time from the code lists in
// coef_tables.cpp; shared read-only by every worker thread.
//
// A coefficient code is looked up with the first 16 bits of the slice bit
// window (the peek p): a cascade of unsigned comparisons finds the window the
// code lies in, and p shifted right by the window's shift indexes that
// window's sub-table.
//
//   Table B-14                              Table B-15
//   p >= 0x4000  p >> 12   1 to 4 bits      p >= 0x0400  p >> 8   2 to 8 bits
//   p >= 0x0400  p >> 8    5 to 8 bits      p >= 0x0200  p >> 6   9, 10 bits
//   p >= 0x0200  p >> 6    10 bits          below: as Table B-14
//   p >= 0x0100  p >> 4    12 bits
//   p >= 0x0080  p >> 3    13 bits
//   p >= 0x0040  p >> 2    14 bits (run 0)
//   p >= 0x0020  p >> 1    15 bits
//   p >= 0x0010  p         16 bits
//   p <  0x0010            no code: invalid
//
// Lengths count the code's bits, not the sign bit that follows a run/level
// code. Run 64 marks end_of_block, run 65 the escape code (level 0 for both).
#ifndef ZR_SLICE_COEF_TABLES_H
#define ZR_SLICE_COEF_TABLES_H

#include <stdint.h>

constexpr uint32_t kCoefEndOfBlock = 64;
constexpr uint32_t kCoefEscape = 65;

// --- dct_dc_size ------------------------------------------------------------

struct DcSizeEntry {
    int32_t size;    // dct_dc_size, 0 to 11
    int32_t length;  // bits of the size code
};

// Short table by the first 5 bits; the prefix 11111 (index 31, no entry of its
// own) continues in the long table, indexed by the next 4 bits (luma) or 5
// bits (chroma), whose lengths count all bits of the code.
struct DcSizeLumaTableSet {
    DcSizeEntry short_codes[32];
    DcSizeEntry long_codes[16];
};
struct DcSizeChromaTableSet {
    DcSizeEntry short_codes[32];
    DcSizeEntry long_codes[32];
};

extern const DcSizeLumaTableSet DcSizeLumaTables;
extern const DcSizeChromaTableSet DcSizeChromaTables;

// --- Run/level codes, record form (Table B-14; the MPEG-1 decoders) ----------

struct CoefRecord {
    uint16_t run;
    uint16_t level;
    int32_t length;
};

// Each sub-table is indexed by p >> shift directly; indexes below a window's
// lower bound are never used and hold zeros.
struct CoefRecordTableSet {
    CoefRecord first_coefficient[16];  // p >> 12: first coefficient of a non-intra block
    CoefRecord codes_1_to_4[16];       // p >> 12
    CoefRecord codes_5_to_8[64];       // p >> 8
    CoefRecord codes_10[16];           // p >> 6
    CoefRecord codes_12[32];           // p >> 4
    CoefRecord codes_13[32];           // p >> 3
    CoefRecord codes_14[32];           // p >> 2
    CoefRecord codes_15[32];           // p >> 1
    CoefRecord codes_16[32];           // p
};

extern const CoefRecordTableSet CoefRecordTables;

// --- Run/level codes, byte form (Tables B-14 and B-15; the MPEG-2 decoders) -

// Parallel byte arrays per window; a length is stored only where the window
// does not fix it. The arrays for codes of 12 to 16 bits serve both tables.
struct CoefByteTableSet {
    // Table B-14.
    uint8_t b14_first_run[12];  // first coefficient of a non-intra block, (p >> 12) - 4
    uint8_t b14_first_level[12];
    uint8_t b14_first_length[12];
    uint8_t b14_1_to_4_run[16];  // p >> 12
    uint8_t b14_1_to_4_level[16];
    uint8_t b14_1_to_4_length[16];
    uint8_t b14_5_to_8_run[64];  // p >> 8
    uint8_t b14_5_to_8_level[64];
    uint8_t b14_5_to_8_length[64];
    uint8_t b14_10_run[16];  // p >> 6
    uint8_t b14_10_level[16];
    // Table B-15.
    uint8_t b15_2_to_8_run[256];  // p >> 8
    uint8_t b15_2_to_8_level[256];
    uint8_t b15_2_to_8_length[256];
    uint8_t b15_9_to_10_run[16];  // p >> 6
    uint8_t b15_9_to_10_level[16];
    uint8_t b15_9_to_10_length[16];
    // Both tables.
    uint8_t long_12_run[32];  // p >> 4
    uint8_t long_12_level[32];
    uint8_t long_13_run[32];  // p >> 3
    uint8_t long_13_level[32];
    uint8_t long_14_level[32];  // p >> 2, run 0
    uint8_t long_15_run[32];    // p >> 1
    uint8_t long_15_level[32];
    uint8_t long_16_run[32];  // p
    uint8_t long_16_level[32];
};

extern const CoefByteTableSet CoefByteTables;

// --- Run/level codes, packed form (the coefficient loops' lookup) -----------

// Two levels of 32-bit entries that decide a run/level code together with its
// sign bit, so that a coefficient takes one load and no cascade of compares:
// the short tables by the first 9 bits of the window hold the codes of up to
// 8 bits (every peek of 0x0400 or more, in both tables); the long tables, for
// windows that begin with six zeros, are indexed by bits 6 to 16 (peek bits
// after the zeros, then the sign of a 16-bit code) and hold the codes of 9 to
// 16 bits. The short tables' entries 0 to 7 are never used.
//   bits 0-7    bits consumed, sign bit included; 0 for the entries below
//   bits 8-15   run + 1, the places the coefficient index advances (the
//               coefficient loop adds it and takes its position one back);
//               when bits 0-7 are 0: kCoefEndOfBlock, kCoefEscape or
//               kCoefNoCode (twelve leading zeros: no code of either table)
//   bit 16      sign, 1 negative (ClipTables' offset of the negative half)
//   bits 24-31  level, or 2 * level + 1 in the non-intra tables (the factor
//               of their inverse quantisation); the code's length for
//               end_of_block and escape
constexpr uint32_t kCoefNoCode = 66;

// One array, so that a lookup can choose between a short and a long table by
// arithmetic on one index. Offsets of the tables in it; each general table's
// long table follows it at kPackedLongOffset, so that the coefficient loop
// holds one table pointer (the first-coefficient table names its long table
// itself).
constexpr uint32_t kPackedB14 = 0;         // Table B-14, general variant
constexpr uint32_t kPackedB14Long = 512;   // Table B-14, codes of 10 to 16 bits
constexpr uint32_t kPackedB15 = 2560;      // Table B-15
constexpr uint32_t kPackedB15Long = 3072;  // Table B-15, codes of 9 to 16 bits
// Table B-14 for non-intra blocks, levels doubled (2 * level + 1).
constexpr uint32_t kPackedB14NonIntra = 5120;
constexpr uint32_t kPackedB14NonIntraLong = 5632;
constexpr uint32_t kPackedB14First = 7680;  // first coefficient of a non-intra block, doubled
constexpr uint32_t kPackedEntries = 8192;
constexpr uint32_t kPackedLongOffset = 512;
static_assert(kPackedB14Long == kPackedB14 + kPackedLongOffset &&
                  kPackedB15Long == kPackedB15 + kPackedLongOffset &&
                  kPackedB14NonIntraLong == kPackedB14NonIntra + kPackedLongOffset,
              "a general table's long table follows it");
static_assert(kPackedB14Long + 2048 <= kPackedB15 && kPackedB15Long + 2048 <= kPackedB14NonIntra &&
                  kPackedB14NonIntraLong + 2048 <= kPackedB14First &&
                  kPackedB14First + 512 == kPackedEntries,
              "packed tables overlap");

struct CoefPackedTableSet {
    uint32_t entries[kPackedEntries];
};

extern const CoefPackedTableSet CoefPackedTables;

constexpr uint32_t CoefPackedLength(uint32_t e) { return e & 0xFF; }
// run + 1 for a code (bits 0-7 not 0), the kind of entry otherwise.
constexpr uint32_t CoefPackedAdvance(uint32_t e) { return (e >> 8) & 0xFF; }
constexpr uint32_t CoefPackedKind(uint32_t e) { return (e >> 8) & 0xFF; }
constexpr uint32_t CoefPackedSign(uint32_t e) { return (e >> 16) & 1; }
constexpr uint32_t CoefPackedLevel(uint32_t e) { return e >> 24; }

#endif  // ZR_SLICE_COEF_TABLES_H
