// SPDX-License-Identifier: BSD-2-Clause
#include <string.h>

#include "platform/zr_platform.h"

void ZrMemSet(void* destination, uint8_t value, size_t count) {
    if (count) memset(destination, value, count);
}
