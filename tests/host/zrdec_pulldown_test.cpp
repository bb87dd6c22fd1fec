// SPDX-License-Identifier: BSD-2-Clause
// zrdec --pulldown: soft-telecined streams made here from a progressive
// encode by setting the display flags in its headers (the pixels stay as
// coded), written as displayed, as film and as coded frames; the displayed
// frames against FFmpeg's repeatfields filter.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "host/input/input.h"
#include "tests/host/zrdec_cli.h"
#include "tests/host/zrdec_telecine.h"

namespace {

using zrdec_test::CliResult;
using zrdec_test::HaveFfmpeg;
using zrdec_test::MakeStream;
using zrdec_test::Quote;
using zrdec_test::ReadFileBytes;
using zrdec_test::RunShell;
using zrdec_test::RunZrdec;
using zrdec_test::Telecined;
using zrdec_test::TempPath;
using zrdec_test::ThreeTwo;
using zrdec_test::TwoThree;

constexpr size_t kFrameBytes = 176 * 120 * 3 / 2;

std::string Header(const std::string& y4m) { return y4m.substr(0, y4m.find('\n')); }

// Frames of a y4m file of kFrameBytes frames; -1 when it is not whole.
long CountFrames(const std::string& y4m) {
    const size_t body = y4m.size() - y4m.find('\n') - 1;
    const size_t frame = 6 + kFrameBytes;  // "FRAME\n" and the planes
    return body % frame ? -1 : static_cast<long>(body / frame);
}

std::string Decode(const std::string& stream, const std::string& mode, const std::string& ext,
                   CliResult* result = nullptr) {
    const std::string out = TempPath("pulldown" + ext);
    CliResult r = RunZrdec({"-q", "--pulldown", mode, "-o", out, stream});
    std::string bytes = r.status == 0 ? ReadFileBytes(out) : "";
    remove(out.c_str());
    if (result) *result = r;
    return bytes;
}

// Each mode's frame count, rate and interlace tag follow from the flags:
// 12 coded frames, half of them showing three fields, are 30 fields, 15
// frames at 30000/1001 as displayed and 12 at 24000/1001 as film.
TEST(ZrdecPulldown, ModesCountFramesAsTheFlagsSay) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    Telecined interlaced = MakeStream("telecined.m2v", 4, 0, ThreeTwo);
    Telecined progressive = MakeStream("doubled.m2v", 7, 1, TwoThree);
    ASSERT_FALSE(interlaced.path.empty());
    ASSERT_EQ(interlaced.flags.size(), 12u);
    ASSERT_EQ(interlaced.fields, 30);
    ASSERT_EQ(progressive.fields, 30);  // 6 x 2 + 6 x 3 showings
    const struct {
        const Telecined* stream;
        const char* mode;
        long frames;
        const char* header;
        bool warns;
    } kCases[] = {
        {&interlaced, "display", 15, "YUV4MPEG2 W176 H120 F30000:1001 It A1:1 C420mpeg2", false},
        {&interlaced, "film", 12, "YUV4MPEG2 W176 H120 F24000:1001 Ip A1:1 C420mpeg2", false},
        {&interlaced, "none", 12, "YUV4MPEG2 W176 H120 F30000:1001 It A1:1 C420mpeg2", true},
        {&progressive, "display", 30, "YUV4MPEG2 W176 H120 F60000:1001 Ip A1:1 C420mpeg2", false},
        {&progressive, "film", 12, "YUV4MPEG2 W176 H120 F24000:1001 Ip A1:1 C420mpeg2", false},
        {&progressive, "none", 12, "YUV4MPEG2 W176 H120 F60000:1001 Ip A1:1 C420mpeg2", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.stream->path + " --pulldown " + c.mode);
        CliResult r;
        std::string y4m = Decode(c.stream->path, c.mode, ".y4m", &r);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Header(y4m), c.header);
        EXPECT_EQ(CountFrames(y4m), c.frames);
        EXPECT_EQ(r.err.find("repeat_first_field") != std::string::npos, c.warns) << r.err;
        // --info counts the frames the default writes, and the flags.
        auto f = zrdec_test::InfoFields(RunZrdec({"--info", c.stream->path}).out);
        const bool fields = c.stream == &interlaced;
        EXPECT_EQ(f["displayed_frames"], fields ? "15" : "30");
        EXPECT_EQ(f["frames"], "12");
        EXPECT_EQ(f["pulldown"], std::string(fields ? "6 of 12 frames repeat_first_field (50.0%)"
                                                    : "12 of 12 frames repeat_first_field "
                                                      "(100.0%)") +
                                     ", soft-telecined throughout: film at 24000/1001");
    }
}

// Film frames are the coded frames; a progressive sequence shows each coded
// frame two or three times over, whole (ISO/IEC 13818-2 7.12: three times
// with top_field_first 1).
TEST(ZrdecPulldown, FilmIsCodedAndRepeatsAreWhole) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    Telecined interlaced = MakeStream("telecined.m2v", 4, 0, ThreeTwo);
    Telecined progressive = MakeStream("doubled.m2v", 7, 1, TwoThree);
    ASSERT_FALSE(interlaced.path.empty());
    const std::string coded = Decode(interlaced.path, "none", ".yuv");
    ASSERT_EQ(coded.size(), 12 * kFrameBytes);
    EXPECT_EQ(Decode(interlaced.path, "film", ".yuv"), coded);

    const std::string once = Decode(progressive.path, "none", ".yuv");
    const std::string shown = Decode(progressive.path, "display", ".yuv");
    ASSERT_EQ(once.size(), 12 * kFrameBytes);
    ASSERT_EQ(shown.size(), 30 * kFrameBytes);
    size_t at = 0;
    for (size_t d = 0; d < progressive.flags.size(); ++d) {
        const int times = 2 + progressive.flags[d].top_field_first;
        for (int k = 0; k < times; ++k, ++at)
            EXPECT_TRUE(shown.compare(at * kFrameBytes, kFrameBytes, once, d * kFrameBytes,
                                      kFrameBytes) == 0)
                << "display frame " << at << " is not coded frame " << d;
    }
}

// The displayed frames against FFmpeg's repeatfields filter, which repeats
// and weaves fields from the same two flags, frame by frame (mpeg2dec
// writes each coded frame once, so it cannot check these). With FFmpeg's
// xvid IDCT the coded frames are the same to the bit, so the woven ones
// must be too. (On a bottom-field-first stream without repeated fields the
// filter pairs each top field with the next frame's bottom field; zrdec
// keeps the coded pairs there, bottom field first, so that stream is
// checked against its coded frames instead.)
TEST(ZrdecPulldown, DisplayedFramesMatchRepeatfields) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string bff =
        std::string(ZR_SOURCE_DIR) + "/tests/streams/ff-m2v-352x288-ilace-bff.m2v";
    const std::string coded = Decode(bff, "none", ".y4m");
    ASSERT_FALSE(coded.empty());
    EXPECT_EQ(Decode(bff, "display", ".y4m"), coded);
    EXPECT_EQ(Header(coded), "YUV4MPEG2 W352 H288 F25:1 Ib A1:1 C420mpeg2");

    Telecined made = MakeStream("telecined.m2v", 4, 0, ThreeTwo);
    ASSERT_FALSE(made.path.empty());
    std::vector<std::pair<std::string, size_t>> streams = {{made.path, kFrameBytes}};
    // Frame and field pictures, repeat_first_field on every other frame.
    const std::string dir = zrdec_test::StreamsDir();
    if (!dir.empty()) streams.push_back({dir + "sony-sony-ct1.m2v", 352 * 224 * 3 / 2});
    const std::string peer = TempPath("repeatfields.yuv");
    for (const auto& [stream, frame_bytes] : streams) {
        SCOPED_TRACE(stream);
        // clang-format off
        CliResult r = RunShell("ffmpeg -nostdin -v error -threads 1 -idct xvid -flags +bitexact "
                               "-i " + Quote(stream) + " -vf repeatfields -fps_mode passthrough "
                               "-f rawvideo -y " + Quote(peer));
        // clang-format on
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string theirs = ReadFileBytes(peer);
        const std::string ours = Decode(stream, "display", ".yuv");
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t at = 0; at < ours.size(); at += frame_bytes)
            ASSERT_TRUE(ours.compare(at, frame_bytes, theirs, at, frame_bytes) == 0)
                << "display frame " << at / frame_bytes;
    }
    remove(peer.c_str());
}

// --pulldown film refuses a stream that is not film throughout, before it
// writes anything.
TEST(ZrdecPulldown, FilmRefusesInterlacedFrames) {
    const std::string stream =
        std::string(ZR_SOURCE_DIR) + "/tests/streams/ff-m2v-352x288-ilace-bff.m2v";
    const std::string out = TempPath("refused.y4m");
    CliResult r = RunZrdec({"--pulldown", "film", "-o", out, stream});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--pulldown film: the stream is not soft-telecined throughout: "),
              std::string::npos)
        << r.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0);
    CliResult bad = RunZrdec({"--pulldown", "telecine", stream});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("--pulldown: unknown mode 'telecine'"), std::string::npos) << bad.err;
}

}  // namespace
