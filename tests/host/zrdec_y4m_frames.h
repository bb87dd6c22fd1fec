// SPDX-License-Identifier: BSD-2-Clause
// The frames of zrdec's y4m output, each with its size, for tests that
// compare frames one by one.
#ifndef ZR_TESTS_HOST_ZRDEC_Y4M_FRAMES_H
#define ZR_TESTS_HOST_ZRDEC_Y4M_FRAMES_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/host/zrdec_cli.h"

namespace zrdec_test {

// The frames of a y4m file and of the files zrdec continues it in after a
// size change (out.y4m, out-2.y4m, ...), each with its size.
inline std::vector<std::string> Y4mFrames(const std::string& path) {
    std::vector<std::string> frames;
    for (int segment = 1;; ++segment) {
        std::string name = path;
        if (segment > 1)
            name = path.substr(0, path.size() - 4) + "-" + std::to_string(segment) + ".y4m";
        const std::string y4m = ReadFileBytes(name);
        if (y4m.empty()) break;
        remove(name.c_str());
        const size_t eol = y4m.find('\n');
        const std::string header = y4m.substr(0, eol);
        int width = 0, height = 0;
        for (size_t at = header.find(' '); at != std::string::npos; at = header.find(' ', at + 1)) {
            if (header[at + 1] == 'W') width = atoi(header.c_str() + at + 2);
            if (header[at + 1] == 'H') height = atoi(header.c_str() + at + 2);
        }
        const std::string chroma = header.find(" C422") != std::string::npos   ? "422"
                                   : header.find(" C444") != std::string::npos ? "444"
                                                                               : "420";
        const size_t luma = size_t(width) * height;
        const size_t bytes = chroma == "444" ? 3 * luma : chroma == "422" ? 2 * luma : luma * 3 / 2;
        size_t at = eol + 1;
        while (at < y4m.size()) {
            const size_t body = y4m.find('\n', at) + 1;
            EXPECT_EQ(y4m.compare(at, 5, "FRAME"), 0);
            frames.push_back(header.substr(0, header.find(" F")) + y4m.substr(body, bytes));
            at = body + bytes;
        }
    }
    return frames;
}

}  // namespace zrdec_test

#endif  // ZR_TESTS_HOST_ZRDEC_Y4M_FRAMES_H
