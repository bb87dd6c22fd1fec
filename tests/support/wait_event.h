// SPDX-License-Identifier: BSD-2-Clause
// Test support: a wait on one event (zr::WaitForEvents over a list of one),
// which the tests of the platform and the worker pool read more easily.
#ifndef ZR_TESTS_SUPPORT_WAIT_EVENT_H
#define ZR_TESTS_SUPPORT_WAIT_EVENT_H

#include <stdint.h>

#include "platform/zr_platform.h"

namespace zrtest {

inline uint32_t WaitForEvent(zr::Event* event, uint32_t timeout_ms) {
    return zr::WaitForEvents(&event, 1, false, timeout_ms);
}

}  // namespace zrtest

#endif  // ZR_TESTS_SUPPORT_WAIT_EVENT_H
