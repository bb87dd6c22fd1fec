// SPDX-License-Identifier: BSD-2-Clause
// zrdec opens its optional libraries (demultiplexer, PNG encoder, MD5
// digest) only when the input or an output needs them: decoding an
// elementary stream to y4m or to nothing must not load them at start-up.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::CliResult;
using zrdec_test::Quote;
using zrdec_test::RunShell;
using zrdec_test::SamplePath;
using zrdec_test::TempPath;

// The shared objects the dynamic loader opened during a run (LD_DEBUG's
// "file=" lines), with the run's standard error.
CliResult RunWatchingLoads(const std::string& arguments) {
    return RunShell("LD_DEBUG=files " + Quote(ZRDEC_PATH) + " -q " + arguments);
}

bool Loaded(const CliResult& r, const char* library) {
    return r.err.find(std::string("file=") + library) != std::string::npos;
}

TEST(ZrdecStartup, OptionalLibrariesLoadOnlyWhenNeeded) {
    const std::string md5 = TempPath("startup.md5");
    const std::string png = TempPath("startup-%d.png");
    struct Case {
        std::string arguments;
        bool crypto, png, avformat;
        bool built;  // the output exists in this build
    } cases[] = {
        {Quote(SamplePath()) + " -o /dev/null", false, false, false, true},
        {Quote(SamplePath()) + " -o - > /dev/null", false, false, false, true},
        {Quote(SamplePath()) + " -o " + Quote(md5), true, false, false, ZRDEC_HAVE_MD5 != 0},
        {"--frames 1 " + Quote(SamplePath()) + " -o " + Quote(png), false, true, false,
         ZRDEC_HAVE_PNG != 0},
    };
    for (const Case& c : cases) {
        if (!c.built) continue;
        CliResult r = RunWatchingLoads(c.arguments);
        EXPECT_EQ(r.status, 0) << c.arguments;
        EXPECT_EQ(Loaded(r, "libcrypto"), c.crypto) << c.arguments;
        EXPECT_EQ(Loaded(r, "libpng"), c.png) << c.arguments;
        EXPECT_EQ(Loaded(r, "libavformat"), c.avformat) << c.arguments;
    }
    remove(md5.c_str());
    RunShell("rm -f " + Quote(TempPath("startup-")) + "*.png");
}

}  // namespace
