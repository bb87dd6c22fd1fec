// SPDX-License-Identifier: BSD-2-Clause
// Test support: the streams the whole-stream robustness tests decode, from
// tests/streams and from the folder ZR_STREAMS_DIR names, as gtest
// parameters with readable names.
#ifndef ZR_TESTS_SUPPORT_STREAM_LIST_H
#define ZR_TESTS_SUPPORT_STREAM_LIST_H

#include <ctype.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/es_splitter.h"

namespace zrtest {

inline std::vector<std::string> RobustnessStreams() {
    std::vector<std::string> paths;
#ifdef ZR_SOURCE_DIR
    for (const std::string& p : ListStreamFiles(std::string(ZR_SOURCE_DIR) + "/tests/streams"))
        paths.push_back(p);
#endif
    // Tests are listed without the environment ctest gives their runs, so the
    // list falls back to the folder the build passes there.
    std::string dir;
    if (const char* env = getenv("ZR_STREAMS_DIR")) dir = env;
#ifdef ZR_STREAMS_DIR_DEFAULT
    if (dir.empty()) dir = ZR_STREAMS_DIR_DEFAULT;
#endif
    if (!dir.empty())
        for (const std::string& p : ListStreamFiles(dir)) paths.push_back(p);
    return paths;
}

// "dir/ff-m2v-176x120-ibbp.m2v" -> "ff_m2v_176x120_ibbp_m2v".
inline std::string StreamTestName(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

}  // namespace zrtest

#endif  // ZR_TESTS_SUPPORT_STREAM_LIST_H
