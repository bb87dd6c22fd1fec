// SPDX-License-Identifier: BSD-2-Clause
#include "slice/clip_tables.h"

#include <algorithm>

int16_t ClipTables[4 * 65536];

void BuildClipTables() {
    for (int32_t m = 0; m < 65536; ++m) {
        const int32_t a = m >> 4;
        const int32_t b = m >> 5;
        ClipTables[0 * 65536 + m] = static_cast<int16_t>(std::min(b, 2047));
        ClipTables[1 * 65536 + m] = static_cast<int16_t>(std::max(-b, -2048));
        ClipTables[2 * 65536 + m] = static_cast<int16_t>(std::min(a, 2047));
        ClipTables[3 * 65536 + m] = static_cast<int16_t>(std::max(-a, -2048));
    }
}
