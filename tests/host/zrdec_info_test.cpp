// SPDX-License-Identifier: BSD-2-Clause
// zrdec --info on the sample and the reference streams, and zrdec's
// one-line errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/input/input.h"
#include "host/output/picture_output.h"
#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::InfoFields;
using zrdec_test::RunZrdec;

TEST(ZrdecInfo, SampleStream) {
    zrdec_test::CliResult r = RunZrdec({"--info", zrdec_test::SamplePath()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto f = InfoFields(r.out);
    EXPECT_EQ(f["stream"], "MPEG-2 video");
    EXPECT_EQ(f["size"], "352x288");
    EXPECT_EQ(f["chroma_format"], "4:2:0 (3)");
    EXPECT_EQ(f["field_order"], "progressive (2)");
    EXPECT_EQ(f["wider_than_720"], "0");
    // 22 x 16 wide; 18 + 1 macroblock rows; chroma half of each.
    EXPECT_EQ(f["plane_sizes"], "107008 26752 26752");
    EXPECT_EQ(f["coded_planes"], "Y 352x304, Cb 176x152, Cr 176x152");
    EXPECT_EQ(f["pictures"], "50");
    EXPECT_EQ(f["picture_types"], "I 5 P 13 B 32 D 0");
    EXPECT_EQ(f["picture_structures"], "frame 50 top 0 bottom 0");
    EXPECT_EQ(f["frames"], "50");
}

// Sizes and chroma formats as the streams' README gives them; frames as
// FFmpeg counts them (libmpeg2 for the D-picture stream, which FFmpeg skips).
struct StreamCase {
    const char* file;
    const char* stream;
    const char* size;
    const char* chroma;
    const char* frames;
    const char* wider;
};

const StreamCase kStreams[] = {
    {"sony-sony-ct1.m2v", "MPEG-2", "352x224", "4:2:0", "60", "0"},
    {"tcela-tcela-8-fp-dp.m2v", "MPEG-2", "720x480", "4:2:0", "4", "0"},
    {"tcela-tcela-14-bff-dp-short.m2v", "MPEG-2", "720x480", "4:2:0", "4", "0"},
    {"tcela-tcela-6-slices.m2v", "MPEG-2", "720x480", "4:2:0", "4", "0"},
    {"tcela-tcela-16-matrices.m2v", "MPEG-1", "352x240", "4:2:0", "31", "0"},
    {"tcela-tcela-18-d-pict.m2v", "MPEG-1", "720x480", "4:2:0", "31", "0"},
    {"att-att_mismatch.m2v", "MPEG-2", "32x32", "4:2:0", "132", "0"},
    {"teracom-teracom_vlc4.m2v", "MPEG-2", "720x576", "4:2:0", "65", "0"},
    {"ccett-mcp10ccett.m2v", "MPEG-2", "720x576", "4:2:0", "4", "0"},
    {"gi-gi4.m2v", "MPEG-2", "704x480", "4:2:0", "4", "0"},
    {"hhi-hhi_burst_short.m2v", "MPEG-2", "720x576", "4:2:0", "4", "0"},
    {"lep-bits_conf_lep_11.m2v", "MPEG-2", "720x576", "4:2:0", "3", "0"},
    {"422-profile-Tek8-422-16x8inBpics.m2v", "MPEG-2", "720x512", "4:2:2", "4", "0"},
    {"422-profile-Tek9-422-uniformVLC.m2v", "MPEG-2", "720x512", "4:2:2", "4", "0"},
    {"compcore-ccm1.m2v", "MPEG-1", "16x16", "4:2:0", "129", "0"},
    {"mei-MEI.stream16v2.m2v", "MPEG-1", "352x240", "4:2:0", "4", "0"},
    {"edge-mpeg1_full_pix.m2v", "MPEG-1", "352x240", "4:2:0", "30", "0"},
    {"edge-very_wide.m2v", "MPEG-2", "16368x16", "4:2:0", "1", "1"},
    {"edge-chroma_dct_type-1.m2v", "MPEG-2", "720x480", "4:2:0", "1", "0"},
    {"edge-interlaced_12x12.m2v", "MPEG-2", "12x12", "4:2:0", "12", "0"},
    {"edge-progressive_12x12.m2v", "MPEG-2", "12x12", "4:2:0", "12", "0"},
};

TEST(ZrdecInfo, ReferenceStreams) {
    std::string dir = zrdec_test::StreamsDir();
    if (dir.empty()) GTEST_SKIP() << "ZR_STREAMS_DIR is not set or not readable";
    for (const StreamCase& c : kStreams) {
        SCOPED_TRACE(c.file);
        zrdec_test::CliResult r = RunZrdec({"--info", dir + c.file});
        ASSERT_EQ(r.status, 0) << r.err;
        auto f = InfoFields(r.out);
        EXPECT_EQ(f["stream"], std::string(c.stream) + " video");
        EXPECT_EQ(f["size"], c.size);
        EXPECT_EQ(f["chroma_format"].substr(0, 5), c.chroma);
        EXPECT_EQ(f["frames"], c.frames);
        EXPECT_EQ(f["wider_than_720"], c.wider);
    }
}

// Field order as the decoder reports it after the first picture, and the
// picture counts by structure for the streams that mix them.
TEST(ZrdecInfo, FieldOrderAndStructures) {
    std::string dir = zrdec_test::StreamsDir();
    if (dir.empty()) GTEST_SKIP() << "ZR_STREAMS_DIR is not set or not readable";
    const struct {
        const char* file;
        const char* field_order;
        const char* structures;
    } kCases[] = {
        {"tcela-tcela-14-bff-dp-short.m2v", "bottom field first (1)", "frame 4 top 0 bottom 0"},
        {"tcela-tcela-8-fp-dp.m2v", "top field first (0)", "frame 0 top 4 bottom 4"},
        {"sony-sony-ct1.m2v", "top field first (0)", "frame 43 top 17 bottom 17"},
        {"mei-MEI.stream16v2.m2v", "progressive (2)", "frame 4 top 0 bottom 0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        zrdec_test::CliResult r = RunZrdec({"--info", dir + c.file});
        ASSERT_EQ(r.status, 0) << r.err;
        auto f = InfoFields(r.out);
        EXPECT_EQ(f["field_order"], c.field_order);
        EXPECT_EQ(f["picture_structures"], c.structures);
    }
}

// Every failure is one line on standard error that names the file and the
// byte offset, with exit status 1.
TEST(ZrdecInfo, StreamErrorsAreOneLine) {
    std::string sample = zrdec_test::ReadFileBytes(zrdec_test::SamplePath());
    ASSERT_GT(sample.size(), 200u);
    const struct {
        const char* name;
        bool exists;
        std::string bytes;
        const char* expected;
    } kCases[] = {
        {"missing.m2v", false, "", "missing.m2v: byte 0: cannot open"},
        {"text.m2v", true, "this is not video\n", "text.m2v: byte 0: not an MPEG video"},
        {"truncated.m2v", true, sample.substr(0, 10),
         "truncated.m2v: byte 0: sequence header truncated"},
        {"gop_first.m2v", true, std::string("\0\0\1\xB8\0\0\0\0\0\0\1\0\0\0\0\0", 16),
         "gop_first.m2v: byte 0: no sequence header"},
        // Too short for the demultiplexer, so the elementary stream reader
        // names it; a build without one names the package it lacks.
        {"program.mpg", true, std::string("\0\0\1\xBA\x44\0\4\0\4\1", 10),
         zrdec::HaveContainerSupport()
             ? "program.mpg: byte 0: system stream start code"
             : "program.mpg: byte 0: an MPEG program stream; this zrdec was built without "
               "container support; install libavformat-dev"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string path = zrdec_test::TempPath(c.name);
        if (c.exists) zrdec_test::WriteFileBytes(path, c.bytes);
        for (const char* mode : {"--info", "-o"}) {
            std::vector<std::string> args = {mode};
            if (std::string(mode) == "-o") args.push_back(zrdec_test::TempPath("out.yuv"));
            args.push_back(path);
            zrdec_test::CliResult r = RunZrdec(args);
            EXPECT_EQ(r.status, 1) << mode;
            EXPECT_EQ(r.out, "") << mode;
            ASSERT_FALSE(r.err.empty()) << mode;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << mode << ": " << r.err;
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << mode << ": " << r.err;
        }
        remove(path.c_str());
    }
    remove(zrdec_test::TempPath("out.yuv").c_str());
}

TEST(ZrdecInfo, OptionErrorsNameTheOption) {
    const std::string sample = zrdec_test::SamplePath();
    const struct {
        std::vector<std::string> args;
        const char* expected;
    } kCases[] = {
        {{"--frames", "ten", sample}, "--frames: 'ten'"},
        {{"--frames", "0", sample}, "--frames: '0'"},
        {{"--muxer", "avi", sample}, "--muxer: unknown output type 'avi'"},
        {{"-o", "out.avi", sample}, "-o out.avi: unknown output type"},
        {{"-o", "frame-%d-%d.png", sample},
         zrdec::HavePngSupport() ? "one frame number conversion" : "without PNG support"},
        {{"-o", "frame-%s.png", sample},
         zrdec::HavePngSupport() ? "one frame number conversion" : "without PNG support"},
        {{"-o", "-", "--muxer", "png", sample},
         zrdec::HavePngSupport() ? "PNG pictures go to files" : "without PNG support"},
        {{"--sheet-frames", "0", sample}, "--sheet-frames: '0'"},
        {{"--stream", "x", sample}, "--stream: 'x'"},
        {{"--start", "-1", sample}, "--start: '-1'"},
        {{"--no-such-option", sample}, "unknown option '--no-such-option'"},
        {{"--info=3", sample}, "unknown option '--info=3'"},
        {{"--module"}, "--module: missing its argument"},
        {{"--info", "-o", "x.yuv", sample}, "--info:"},
        {{"--verify", "1234", sample}, "--verify: '1234'"},
        {{}, "no input FILE"},
        {{sample, sample}, "one input FILE expected"},
        {{"--module", "/nonexistent/lib.so", sample}, "/nonexistent/lib.so: cannot load"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expected);
        zrdec_test::CliResult r = RunZrdec(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
    zrdec_test::CliResult help = RunZrdec({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: zrdec", 0), 0u);
}

}  // namespace
