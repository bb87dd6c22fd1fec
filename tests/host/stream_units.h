// SPDX-License-Identifier: BSD-2-Clause
// The start codes of an elementary stream held in a string, for tests that
// damage or cut streams unit by unit.
#ifndef ZR_TESTS_HOST_STREAM_UNITS_H
#define ZR_TESTS_HOST_STREAM_UNITS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/input/es_reader.h"

namespace zrdec_test {

struct Unit {
    size_t at, end;  // start code, next start code
    uint8_t code;
};

inline std::vector<Unit> StartCodes(const std::string& bytes) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    std::vector<Unit> units;
    for (size_t at = zrdec::FindStartCode(b, n, 0); at < n;) {
        const size_t end = zrdec::FindStartCode(b, n, at + 4);
        units.push_back({at, end, b[at + 3]});
        at = end;
    }
    return units;
}

}  // namespace zrdec_test

#endif  // ZR_TESTS_HOST_STREAM_UNITS_H
