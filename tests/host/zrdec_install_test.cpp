// SPDX-License-Identifier: BSD-2-Clause
// The installed tree as a host developer uses it: zrdec finds the installed
// module, pkg-config and find_package name the header and the module, and
// the minimal host sample builds against the package and decodes the sample's
// first picture exactly as zrdec does, and the frame_md5 sample, linked with
// libzrzizare-host, prints frame 1000's MD5 as zrdec --start 1000 does.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::CliResult;
using zrdec_test::Quote;
using zrdec_test::ReadFileBytes;
using zrdec_test::RunShell;
using zrdec_test::TempPath;

std::string BuildDir() {
    std::string exe = ZRDEC_PATH;  // <build>/bin/zrdec
    std::string bin = exe.substr(0, exe.rfind('/'));
    return bin.substr(0, bin.rfind('/'));
}

TEST(ZrdecInstall, InstalledTreeServesHostDevelopers) {
    const std::string prefix = TempPath("prefix");
    RunShell("rm -rf " + Quote(prefix));
    CliResult install = RunShell("cmake --install " + Quote(BuildDir()) + " --prefix " +
                                 Quote(prefix) + " > /dev/null");
    ASSERT_EQ(install.status, 0) << install.err;
    for (const char* file :
         {"/bin/zrdec", "/lib/libZrZizareDAZ.so", "/include/zrzizare/kernel_codec.h",
          "/lib/cmake/ZrZizareDAZ/ZrZizareDAZConfig.cmake",
          "/lib/cmake/ZrZizareDAZ/ZrZizareDAZConfigVersion.cmake", "/lib/pkgconfig/zrzizare.pc",
          "/lib/libzrzizare-host.so", "/include/zrzizare/zr_host.h",
          "/lib/pkgconfig/zrzizare-host.pc"})
        EXPECT_EQ(access((prefix + file).c_str(), R_OK), 0) << file;

    // The installed zrdec loads the installed module.
    const std::string sample = zrdec_test::SamplePath();
    CliResult frames = RunShell(Quote(prefix + "/bin/zrdec") + " -q -o - " + Quote(sample));
    CliResult built = zrdec_test::RunZrdec({"-q", "-o", "-", sample});
    EXPECT_GT(built.out.size(), 50u * 352 * 288 * 3 / 2);
    EXPECT_EQ(frames.status, 0) << frames.err;
    EXPECT_TRUE(frames.out == built.out);

    if (system("pkg-config --version > /dev/null 2>&1") == 0) {
        CliResult module = RunShell("PKG_CONFIG_PATH=" + Quote(prefix + "/lib/pkgconfig") +
                                    " pkg-config --variable=module zrzizare");
        ASSERT_EQ(module.status, 0) << module.err;
        std::string path = module.out.substr(0, module.out.find('\n'));
        EXPECT_EQ(access(path.c_str(), R_OK), 0) << path;
        CliResult cflags = RunShell("PKG_CONFIG_PATH=" + Quote(prefix + "/lib/pkgconfig") +
                                    " pkg-config --cflags zrzizare");
        EXPECT_NE(cflags.out.find("-I"), std::string::npos);
    }

    // The minimal host, configured with find_package against the prefix, for
    // the same target as this build.
#if defined(__SANITIZE_ADDRESS__)
    RunShell("rm -rf " + Quote(prefix));
    GTEST_SKIP() << "a plain host cannot load a module built with the address sanitizer";
#endif
    const std::string flags = sizeof(void*) == 4 ? " -DCMAKE_CXX_FLAGS=-m32" : "";
    const std::string host_build = TempPath("minimal_host");
    CliResult make =
        RunShell("cmake -S " + Quote(std::string(ZR_SOURCE_DIR) + "/samples/minimal_host") +
                 " -B " + Quote(host_build) + " -DCMAKE_PREFIX_PATH=" + Quote(prefix) + flags +
                 " > /dev/null && cmake --build " + Quote(host_build) + " > /dev/null");
    ASSERT_EQ(make.status, 0) << make.err;
    const std::string pgm = TempPath("first.pgm"), yuv = TempPath("first.yuv");
    CliResult run =
        RunShell(Quote(host_build + "/minimal_host") + " " + Quote(sample) + " " + Quote(pgm));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "352x288\n");
    ASSERT_EQ(zrdec_test::RunZrdec({"-q", "--frames", "1", "-o", yuv, sample}).status, 0);
    const std::string image = ReadFileBytes(pgm), frame = ReadFileBytes(yuv);
    const std::string header = "P5\n352 288\n255\n";
    ASSERT_EQ(image.size(), header.size() + 352 * 288);
    EXPECT_EQ(image.substr(0, header.size()), header);
    EXPECT_TRUE(image.substr(header.size()) == frame.substr(0, 352 * 288));

    RunShell("rm -rf " + Quote(host_build) + " " + Quote(pgm) + " " + Quote(yuv));
    if (!ZRDEC_HAVE_MD5) {
        // frame_md5 hashes with libcrypto, which a build without the md5
        // writer (a 32-bit build on a 64-bit system) has not got either.
        RunShell("rm -rf " + Quote(prefix));
        return;
    }

    // frame_md5: the sample 21 times over has 1050 frames.
    const std::string md5_build = TempPath("frame_md5"), long_stream = TempPath("long.m2v");
    ASSERT_EQ(
        RunShell("for i in $(seq 21); do cat " + Quote(sample) + "; done > " + Quote(long_stream))
            .status,
        0);
    make = RunShell("cmake -S " + Quote(std::string(ZR_SOURCE_DIR) + "/samples/frame_md5") +
                    " -B " + Quote(md5_build) + " -DCMAKE_PREFIX_PATH=" + Quote(prefix) +
                    (sizeof(void*) == 4 ? " -DCMAKE_C_FLAGS=-m32" : "") +
                    " > /dev/null && cmake --build " + Quote(md5_build) + " > /dev/null");
    ASSERT_EQ(make.status, 0) << make.err;
    run = RunShell(Quote(md5_build + "/frame_md5") + " " + Quote(long_stream));
    EXPECT_EQ(run.status, 0) << run.err;
    CliResult expected = zrdec_test::RunZrdec(
        {"-q", "--start", "1000", "--frames", "1", "--muxer", "md5", long_stream});
    ASSERT_EQ(expected.status, 0) << expected.err;
    EXPECT_EQ(run.out.substr(0, 32), expected.out.substr(0, 32));
    EXPECT_EQ(run.out.size(), 33u) << run.out;
    RunShell("rm -rf " + Quote(prefix) + " " + Quote(md5_build) + " " + Quote(long_stream));
}

}  // namespace
