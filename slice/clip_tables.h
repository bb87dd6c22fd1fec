// SPDX-License-Identifier: BSD-2-Clause
// Saturated results of MPEG-2 inverse quantisation (ISO/IEC 13818-2 7.4.3),
// indexed by the magnitude product: built once when the module loads.
#ifndef ZR_SLICE_CLIP_TABLES_H
#define ZR_SLICE_CLIP_TABLES_H

#include <stdint.h>

// Four tables of 65536 entries, each positive table followed by its negative
// one, so that ClipTables[pair * 131072 + sign * 65536 + m] holds the result
// for a magnitude product m and sign (1 negative).
//   non-intra positive  m >> 5          non-intra negative  -(m >> 5)
//   intra positive      min(m >> 4, 2047)  intra negative max(-(m >> 4), -2048)
extern int16_t ClipTables[4 * 65536];

constexpr int kClipNonIntra = 0;
constexpr int kClipIntra = 2 * 65536;

void BuildClipTables();

#endif  // ZR_SLICE_CLIP_TABLES_H
