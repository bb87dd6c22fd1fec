// SPDX-License-Identifier: BSD-2-Clause
// Soft-telecined test streams: a progressive MPEG-2 encode whose headers
// are rewritten to carry display flags (the pixels stay as coded).
#ifndef ZR_TESTS_HOST_ZRDEC_TELECINE_H
#define ZR_TESTS_HOST_ZRDEC_TELECINE_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/host/zrdec_cli.h"

namespace zrdec_test {

inline bool HaveFfmpeg() { return system("ffmpeg -version > /dev/null 2>&1") == 0; }

struct DisplayFlags {
    int top_field_first;
    int repeat_first_field;
};

// The 3:2 cadence in display order: fields T B T, B T, B T B, T B, so that
// the parities alternate and four frames fill ten fields.
inline DisplayFlags ThreeTwo(int display) {
    static const DisplayFlags kCadence[4] = {{1, 1}, {0, 0}, {0, 1}, {1, 0}};
    return kCadence[display % 4];
}

// Frame doubling and tripling of a progressive sequence: 2, 3, 2, 3 ...
inline DisplayFlags TwoThree(int display) { return {display % 2, 1}; }

// Rewrites a progressive MPEG-2 elementary stream's flags: frame_rate_code
// and progressive_sequence in every sequence header and extension, and in
// each picture coding extension top_field_first and repeat_first_field
// from `flags` of the picture's display number (the group's count of
// pictures so far plus temporal_reference). progressive_frame stays 1.
inline std::string SetDisplayFlags(std::string es, int frame_rate_code, int progressive_sequence,
                                   DisplayFlags (*flags)(int),
                                   std::vector<DisplayFlags>* by_display) {
    int group_base = 0, in_group = 0, display = 0;
    for (size_t i = 0; i + 9 < es.size(); ++i) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
        uint8_t* p = reinterpret_cast<uint8_t*>(&es[i + 3]);
        const uint8_t code = p[0];
        if (code == 0xB3) {
            p[4] = static_cast<uint8_t>((p[4] & 0xF0) | frame_rate_code);
        } else if (code == 0xB8) {
            group_base += in_group;
            in_group = 0;
        } else if (code == 0x00) {
            display = group_base + ((p[1] << 2) | (p[2] >> 6));
            ++in_group;
        } else if (code == 0xB5 && (p[1] >> 4) == 1) {
            p[2] = static_cast<uint8_t>((p[2] & ~0x08) | (progressive_sequence ? 0x08 : 0));
        } else if (code == 0xB5 && (p[1] >> 4) == 8) {
            const DisplayFlags f = flags(display);
            p[4] = static_cast<uint8_t>((p[4] & ~0x82) | (f.top_field_first ? 0x80 : 0) |
                                        (f.repeat_first_field ? 0x02 : 0));
            EXPECT_TRUE(p[5] & 0x80) << "progressive_frame of picture " << display;
            if (by_display->size() <= static_cast<size_t>(display)) by_display->resize(display + 1);
            (*by_display)[display] = f;
        }
    }
    return es;
}

// 12 frames of a moving test picture, with B pictures so that the flags
// follow display order, not coding order.
inline std::string ProgressiveEncode() {
    const std::string path = TempPath("progressive.m2v");
    // clang-format off
    CliResult r = RunShell("ffmpeg -nostdin -v error -y -f lavfi -i "
                           "testsrc=size=176x120:rate=24000/1001 -frames:v 12 -c:v mpeg2video "
                           "-g 6 -bf 2 -q:v 4 -f mpeg2video " + Quote(path));
    // clang-format on
    std::string es = r.status == 0 ? ReadFileBytes(path) : "";
    remove(path.c_str());
    return es;
}

// The stream's file is removed with it.
struct Telecined {
    Telecined() = default;
    Telecined(Telecined&& other) noexcept
        : path(std::move(other.path)), flags(std::move(other.flags)), fields(other.fields) {
        other.path.clear();
    }
    Telecined(const Telecined&) = delete;
    Telecined& operator=(const Telecined&) = delete;
    ~Telecined() {
        if (!path.empty()) remove(path.c_str());
    }

    std::string path;
    std::vector<DisplayFlags> flags;  // by display number
    int fields = 0;                   // or showings, in a progressive sequence
};

inline Telecined MakeStream(const std::string& name, int frame_rate_code, int progressive_sequence,
                            DisplayFlags (*flags)(int)) {
    Telecined t;
    std::string es = ProgressiveEncode();
    if (es.empty()) return t;
    es = SetDisplayFlags(es, frame_rate_code, progressive_sequence, flags, &t.flags);
    t.path = TempPath(name);
    zrdec_test::WriteFileBytes(t.path, es);
    for (const DisplayFlags& f : t.flags)
        t.fields += progressive_sequence ? (f.repeat_first_field ? 2 + f.top_field_first : 1)
                                         : 2 + f.repeat_first_field;
    return t;
}

}  // namespace zrdec_test

#endif  // ZR_TESTS_HOST_ZRDEC_TELECINE_H
