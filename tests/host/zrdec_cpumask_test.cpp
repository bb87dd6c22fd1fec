// SPDX-License-Identifier: BSD-2-Clause
// zrdec --cpumask SET limits the module's kernels (it sets ZR_CPU_MASK before
// the module is loaded): every set decodes the same frames, and a value that
// names no set is refused before anything is decoded.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::CliResult;
using zrdec_test::ReadFileBytes;
using zrdec_test::RunZrdec;
using zrdec_test::SamplePath;
using zrdec_test::TempPath;

TEST(ZrdecCpuMask, EveryKernelSetDecodesTheSameFrames) {
    const std::string y4m = TempPath("cpumask.y4m");
    ASSERT_EQ(RunZrdec({"-q", "-o", y4m, SamplePath()}).status, 0);
    const std::string best = ReadFileBytes(y4m);
    ASSERT_FALSE(best.empty());
    // The scalar, SSE2 and AVX2 levels, by name and by mask (AVX2 without
    // SSE2 is the scalar level).
    for (const char* set : {"scalar", "sse2", "avx2", "0x1", "2", "0"}) {
        remove(y4m.c_str());
        const CliResult r = RunZrdec({"-q", "--cpumask", set, "-o", y4m, SamplePath()});
        EXPECT_EQ(r.status, 0) << set << ": " << r.err;
        EXPECT_TRUE(ReadFileBytes(y4m) == best) << set;  // no dump of the frames
    }
    remove(y4m.c_str());
}

TEST(ZrdecCpuMask, RefusesAValueThatNamesNoSet) {
    for (const char* bad : {"", "sse3", "AVX2", "0x", "0xg", "123456789", "-1"}) {
        const CliResult r = RunZrdec({"--cpumask", bad, SamplePath()});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find(std::string("--cpumask: '") + bad + "' is not"), std::string::npos)
            << bad << ": " << r.err;
    }
    EXPECT_NE(RunZrdec({"--help"}).out.find("--cpumask SET"), std::string::npos);
}

}  // namespace
