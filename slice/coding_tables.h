// SPDX-License-Identifier: BSD-2-Clause
// Constant coding tables shared by the picture header parser and the slice
// decoder (ISO/IEC 13818-2 7.3, 7.4.2.2, 6.1.1.8).
#ifndef ZR_SLICE_CODING_TABLES_H
#define ZR_SLICE_CODING_TABLES_H

#include <stdint.h>

// ScanTables[s][i]: raster index (8 * v + u) of the coefficient at scan
// position i; s 0 zigzag (Figure 7-2), 1 alternate (Figure 7-3).
extern const uint8_t ScanTables[2][64];

// quantiser_scale for q_scale_type 1 (Table 7-6), by quantiser_scale_code;
// entry 0, the forbidden code, is 0.
extern const uint8_t NonLinearQuantiserScale[32];

// Colour component of each block number: 0 Y, 1 Cb, 2 Cr.
extern const int32_t BlockComponent[12];

// A {value, length} pair of the variable-length code tables.
struct VlcEntry {
    int32_t value;
    int32_t length;
};

// macroblock_address_increment (Table B-1): the codes of 1 to 5 bits by their
// first 5 bits (indexes 2..15), the codes of 7 to 11 bits by 11 bits (24..127).
extern const VlcEntry MacroblockAddressIncrementShort[16];
extern const VlcEntry MacroblockAddressIncrementLong[128];

#endif  // ZR_SLICE_CODING_TABLES_H
