// SPDX-License-Identifier: BSD-2-Clause
// zrdec's writers: raw, y4m, md5 and standard output agree with each other,
// frames are cropped and counted, --frames stops early, and the module's
// diagnostic line never lands in the video.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "host/output/picture_output.h"
#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::ReadFileBytes;
using zrdec_test::RunZrdec;
using zrdec_test::TempPath;

constexpr size_t kSampleFrame = 352 * 288 * 3 / 2;
constexpr size_t kSampleFrames = 50;

// Decodes `input` into a temporary file of the given extension and returns
// its bytes.
std::string Decode(const std::string& input, const std::string& extension,
                   std::vector<std::string> extra = {}) {
    std::string path = TempPath("out" + extension);
    std::vector<std::string> args = {"-q", "-o", path};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(input);
    zrdec_test::CliResult r = RunZrdec(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string bytes = ReadFileBytes(path);
    remove(path.c_str());
    return bytes;
}

// The frames of a y4m file of the sample joined, with the header line given back.
std::string Y4mPayload(const std::string& y4m, std::string& header, size_t& frames) {
    size_t eol = y4m.find('\n');
    header = y4m.substr(0, eol);
    std::string payload;
    frames = 0;
    size_t at = eol + 1;
    while (at < y4m.size()) {
        if (y4m.compare(at, 6, "FRAME\n") != 0) return "bad frame header at " + std::to_string(at);
        // Cut by the sample's frame size: "FRAME\n" may occur inside data.
        payload += y4m.substr(at + 6, kSampleFrame);
        at += 6 + kSampleFrame;
        ++frames;
    }
    return payload;
}

TEST(ZrdecOutput, WritersAgreeOnTheSample) {
    const std::string sample = zrdec_test::SamplePath();
    std::string yuv = Decode(sample, ".yuv");
    ASSERT_EQ(yuv.size(), kSampleFrames * kSampleFrame);

    std::string y4m = Decode(sample, ".y4m");
    std::string header;
    size_t frames = 0;
    std::string payload = Y4mPayload(y4m, header, frames);
    EXPECT_EQ(header, "YUV4MPEG2 W352 H288 F25:1 Ip A1:1 C420mpeg2");
    EXPECT_EQ(frames, kSampleFrames);
    EXPECT_TRUE(payload == yuv) << "y4m frames differ from the raw frames";

    zrdec_test::CliResult piped = RunZrdec({"-q", "-o", "-", sample});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == y4m) << "y4m on standard output differs from the file";

    zrdec_test::CliResult raw_piped = RunZrdec({"-q", "--muxer", "yuv", "-o", "-", sample});
    EXPECT_TRUE(raw_piped.out == yuv);
}

TEST(ZrdecOutput, Md5IsTheDigestOfTheRawFrames) {
    const std::string sample = zrdec_test::SamplePath();
    std::string md5_path = TempPath("out.md5");
    zrdec_test::CliResult r = RunZrdec({"-q", "-o", md5_path, sample});
    if (r.status == 1 && r.err.find("without MD5 support") != std::string::npos)
        GTEST_SKIP() << "zrdec built without the md5 writer";
    ASSERT_EQ(r.status, 0) << r.err;
    std::string md5 = ReadFileBytes(md5_path);
    remove(md5_path.c_str());
    std::string yuv_path = TempPath("check.yuv");
    zrdec_test::WriteFileBytes(yuv_path, Decode(sample, ".yuv"));
    zrdec_test::CliResult sum = zrdec_test::RunShell("md5sum < " + zrdec_test::Quote(yuv_path));
    remove(yuv_path.c_str());
    ASSERT_EQ(sum.status, 0);
    EXPECT_EQ(md5, sum.out);  // "<32 hex digits>  -\n", as md5sum prints it
    EXPECT_EQ(RunZrdec({"-q", "--muxer", "md5", sample}).out, sum.out);

    // --verify answers with the exit status.
    std::string digest = sum.out.substr(0, 32);
    EXPECT_EQ(RunZrdec({"-q", "--verify", digest, sample}).status, 0);
    std::string wrong = digest;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    zrdec_test::CliResult mismatch = RunZrdec({"-q", "--verify", wrong, sample});
    EXPECT_EQ(mismatch.status, 1);
    EXPECT_NE(mismatch.err.find("MD5 " + digest + " differs"), std::string::npos) << mismatch.err;
}

TEST(ZrdecOutput, FramesOptionStopsEarly) {
    const std::string sample = zrdec_test::SamplePath();
    std::string all = Decode(sample, ".yuv");
    ASSERT_EQ(all.size(), kSampleFrames * kSampleFrame);
    for (size_t n : {1u, 2u, 7u, 13u}) {
        SCOPED_TRACE(n);
        std::string some = Decode(sample, ".yuv", {"--frames", std::to_string(n)});
        EXPECT_TRUE(some == all.substr(0, n * kSampleFrame)) << some.size();
    }
    EXPECT_EQ(Decode(sample, ".yuv", {"--frames", "1000"}).size(), all.size());
}

// A damaged slice start makes the module print its diagnostic line on
// standard output; with "-o -" that must not enter the video.
TEST(ZrdecOutput, DiagnosticStaysOutOfTheVideo) {
    std::string bytes = ReadFileBytes(zrdec_test::SamplePath());
    size_t slice = bytes.find(std::string("\0\0\1\1", 4));
    ASSERT_NE(slice, std::string::npos);
    // quantiser_scale_code 1, extra_bit_slice 0, then ten zero bits: no
    // macroblock_address_increment code starts like that.
    bytes[slice + 4] = 0x08;
    bytes[slice + 5] = 0x00;
    bytes[slice + 6] = static_cast<char>(0x80);
    std::string damaged = TempPath("damaged.m2v");
    zrdec_test::WriteFileBytes(damaged, bytes);
    std::string y4m = Decode(damaged, ".y4m");
    zrdec_test::CliResult piped = RunZrdec({"-q", "-o", "-", damaged});
    remove(damaged.c_str());
    EXPECT_EQ(piped.status, 0);
    EXPECT_NE(piped.err.find("start_of_slice(): MBAinc unsuccessful"), std::string::npos);
    EXPECT_EQ(piped.out.find("start_of_slice"), std::string::npos);
    EXPECT_TRUE(piped.out == y4m);
}

// y4m headers and cropped frame sizes on reference streams.
TEST(ZrdecOutput, ReferenceStreamHeadersAndSizes) {
    std::string dir = zrdec_test::StreamsDir();
    if (dir.empty()) GTEST_SKIP() << "ZR_STREAMS_DIR is not set or not readable";
    const struct {
        const char* file;
        const char* header;
        size_t frames;
        size_t frame_bytes;  // visible Y + Cb + Cr
    } kCases[] = {
        // MPEG-1: 420jpeg, pel aspect code 12 (height/width 1.0950).
        {"mei-MEI.stream16v2.m2v", "YUV4MPEG2 W352 H240 F30:1 Ip A200:219 C420jpeg", 4,
         352 * 240 * 3 / 2},
        // 4:3 on 720x512 samples; frame_rate_code 4.
        {"422-profile-Tek9-422-uniformVLC.m2v", "YUV4MPEG2 W720 H512 F30000:1001 It A128:135 C422",
         4, 720 * 512 * 2},
        // Field pictures, every frame a pair.
        {"422-profile-Tek8-422-16x8inBpics.m2v", "YUV4MPEG2 W720 H512 F30000:1001 It A128:135 C422",
         4, 720 * 512 * 2},
        {"tcela-tcela-14-bff-dp-short.m2v", "YUV4MPEG2 W720 H480 F30:1 Ib A8:9 C420mpeg2", 4,
         720 * 480 * 3 / 2},
        // Cropped from 16x48 planes; chroma 6x6.
        {"edge-interlaced_12x12.m2v", "YUV4MPEG2 W12 H12 F30:1 It A1:1 C420mpeg2", 12,
         12 * 12 + 2 * 6 * 6},
        // Frame and field pictures mixed, 77 pictures in 60 frames, 30 of
        // them with repeat_first_field: 150 fields shown, 75 frames.
        {"sony-sony-ct1.m2v", nullptr, 75, 352 * 224 * 3 / 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        std::string yuv = Decode(dir + c.file, ".yuv");
        EXPECT_EQ(yuv.size(), c.frames * c.frame_bytes);
        if (c.header) {
            std::string y4m = Decode(dir + c.file, ".y4m", {"--frames", "1"});
            EXPECT_EQ(y4m.substr(0, y4m.find('\n')), c.header);
            EXPECT_EQ(y4m.size(), y4m.find('\n') + 1 + 6 + c.frame_bytes);
        }
    }
}

}  // namespace

// A write that fails in mid-run (a full disk; here a file size limit, with
// SIGXFSZ ignored so that the write reports EFBIG) ends the run with status
// 1 and leaves no output that ends inside a frame: y4m and yuv files are cut
// back to their last whole frame, incomplete picture files are removed, and
// the message names each file.
TEST(ZrdecOutput, AFailedWriteLeavesOnlyWholeFrames) {
    const std::string sample = zrdec_test::SamplePath();
    const size_t frame = 352 * 288 * 3 / 2;
    const std::string folder = TempPath("failed-write");
    ASSERT_EQ(zrdec_test::RunShell("rm -rf " + zrdec_test::Quote(folder) + " && mkdir " +
                                   zrdec_test::Quote(folder))
                  .status,
              0);
    struct Case {
        const char* name;
        const char* output;  // in the folder
        int limit_kib;
        const char* message;
    };
    const Case cases[] = {
        {"y4m", "cut.y4m", 2000, "the file is cut back to its last whole frame"},
        {"yuv", "cut.yuv", 1000, "the file is cut back to its last whole frame"},
        {"png", "f-%03d.png", 34, "the incomplete file is removed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "png" && !zrdec::HavePngSupport()) continue;
        const std::string out = folder + "/" + c.output;
        const zrdec_test::CliResult r =
            zrdec_test::RunShell("trap '' XFSZ; ulimit -f " + std::to_string(c.limit_kib) + "; " +
                                 zrdec_test::Quote(ZRDEC_PATH) + " -o " + zrdec_test::Quote(out) +
                                 " " + zrdec_test::Quote(sample));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (std::string(c.name) == "png") {
            // Each picture file left is whole (ends with its IEND chunk), and
            // each one the message names is gone.
            const std::string iend("IEND\xAE\x42\x60\x82", 8);
            int named = 0;
            for (int n = 0; n < 50; ++n) {
                char name[32];
                snprintf(name, sizeof name, "/f-%03d.png", n);
                const std::string png = ReadFileBytes(folder + name);
                if (r.err.find(folder + name + ": write failed") != std::string::npos) {
                    ++named;
                    EXPECT_TRUE(png.empty()) << name;
                } else if (!png.empty()) {
                    EXPECT_EQ(png.compare(png.size() - 8, 8, iend), 0) << name;
                }
            }
            EXPECT_GT(named, 0);
            continue;
        }
        const std::string video = ReadFileBytes(out);
        const size_t header = c.name == std::string("y4m") ? video.find('\n') + 1 : 0;
        const size_t step = frame + (header ? 6 : 0);
        ASSERT_GE(video.size(), header);
        EXPECT_EQ((video.size() - header) % step, 0u) << video.size();
        EXPECT_GT(video.size(), header);
        const std::string told = "(" + std::to_string((video.size() - header) / step) + " frames, ";
        EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
    }
    zrdec_test::RunShell("rm -rf " + zrdec_test::Quote(folder));
}
