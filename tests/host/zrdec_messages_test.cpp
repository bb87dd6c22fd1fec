// SPDX-License-Identifier: BSD-2-Clause
// What zrdec says about inputs that break a rule of the stream syntax, and
// about options it cannot follow: the message names the rule and what zrdec
// does instead, not a symptom further on.
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::CliResult;
using zrdec_test::ReadFileBytes;
using zrdec_test::RunZrdec;
using zrdec_test::TempPath;

// Applies `change` to the bytes after every sequence header code.
std::string EverySequenceHeader(std::string bytes, const std::function<void(char*)>& change) {
    const std::string code("\x00\x00\x01\xB3", 4);
    for (size_t at = bytes.find(code); at != std::string::npos; at = bytes.find(code, at + 4))
        change(&bytes[at + 4]);
    return bytes;
}

TEST(ZrdecMessages, ForbiddenValuesAndUnreachableStartsAreNamed) {
    const std::string sample = ReadFileBytes(zrdec_test::SamplePath());
    // frame_rate_code is the low nibble of the fourth byte after the code;
    // horizontal_size_value the first 12 bits.
    const std::string rate0 = EverySequenceHeader(sample, [](char* p) { p[3] &= 0xF0; });
    const std::string rate12 =
        EverySequenceHeader(sample, [](char* p) { p[3] = static_cast<char>((p[3] & 0xF0) | 12); });
    const std::string width0 = EverySequenceHeader(sample, [](char* p) {
        p[0] = 0;
        p[1] &= 0x0F;
    });
    const std::string y4m = TempPath("messages.y4m");
    struct Case {
        const char* name;
        const std::string* stream;  // null: the sample as it is
        std::vector<std::string> options;
        int status;
        const char* message;
        const char* y4m_rate;  // the y4m header's rate, when one is written
    };
    const Case cases[] = {
        {"frame_rate_code 0",
         &rate0,
         {"-o", y4m},
         0,
         "byte 0: frame_rate_code 0 is forbidden; taking 25 frames a second",
         " F25:1 "},
        {"frame_rate_code 12",
         &rate12,
         {"-o", y4m},
         0,
         "frame_rate_code 12 is reserved",
         " F25:1 "},
        {"a start time at the fallback rate",
         &rate0,
         {"--start-time", "1", "-o", y4m},
         0,
         "frame_rate_code 0 is forbidden",
         " F25:1 "},
        {"a width of 0",
         &width0,
         {"--muxer", "null"},
         1,
         "the first one, at byte 0: sequence header with a horizontal size of 0 or a multiple "
         "of 4096, which is forbidden",
         nullptr},
        {"--start-time past the end",
         nullptr,
         {"--start-time", "10", "--muxer", "null"},
         1,
         "--start-time 10 (frame 250) is past the last frame (the stream has 50)",
         nullptr},
    };
    const std::string input = TempPath("messages.m2v");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zrdec_test::WriteFileBytes(input, c.stream ? *c.stream : sample);
        std::vector<std::string> args = c.options;
        args.push_back(input);
        remove(y4m.c_str());
        const CliResult r = RunZrdec(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.y4m_rate) {
            const std::string out = ReadFileBytes(y4m);
            EXPECT_NE(out.substr(0, out.find('\n')).find(c.y4m_rate), std::string::npos)
                << out.substr(0, 80);
        }
    }
    // A start time at the fallback rate: 1 s is frame 25 of the 50.
    zrdec_test::WriteFileBytes(input, rate0);
    EXPECT_NE(
        RunZrdec({"--start-time", "1", "--muxer", "null", input}).err.find("25 frames written"),
        std::string::npos);
    remove(input.c_str());
    remove(y4m.c_str());
}

}  // namespace
