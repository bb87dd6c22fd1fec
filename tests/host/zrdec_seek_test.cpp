// SPDX-License-Identifier: BSD-2-Clause
// --start and --start-time: the frames written from a start point are those
// a decode of the whole stream writes there, byte for byte, while the
// stream before is parsed and decoding starts at the I picture the frames
// need. Every start point of each stream is tried: the first frame, the
// leading B frames of open GOPs (which need the group before), field
// pairs, frames woven from the fields of two coded frames (3:2 pulldown),
// across a size change, the last frame.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/input/input.h"
#include "tests/host/zrdec_cli.h"
#include "tests/host/zrdec_stream_edit.h"
#include "tests/host/zrdec_telecine.h"
#include "tests/host/zrdec_y4m_frames.h"

namespace {

using zrdec_test::CliResult;
using zrdec_test::Quote;
using zrdec_test::ReadFileBytes;
using zrdec_test::RunShell;
using zrdec_test::RunZrdec;
using zrdec_test::TempPath;
using zrdec_test::Y4mFrames;

std::vector<std::string> Decode(const std::string& input, const std::vector<std::string>& extra) {
    const std::string out = TempPath("seek.y4m");
    std::vector<std::string> args = {"-q", "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(input);
    CliResult r = RunZrdec(args);
    EXPECT_EQ(r.status, 0) << input << r.err;
    return Y4mFrames(out);
}

// For every start point N: --start N --frames 3 writes frames N .. N+2 of
// the whole decode.
void ExpectEveryStart(const std::string& input, const std::vector<std::string>& mode = {}) {
    const std::vector<std::string> whole = Decode(input, mode);
    ASSERT_FALSE(whole.empty()) << input;
    for (size_t n = 0; n < whole.size(); ++n) {
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"--start", std::to_string(n), "--frames", "3"});
        const std::vector<std::string> part = Decode(input, args);
        const size_t want = std::min<size_t>(3, whole.size() - n);
        ASSERT_EQ(part.size(), want) << input << " --start " << n;
        for (size_t k = 0; k < want; ++k)
            EXPECT_TRUE(part[k] == whole[n + k])
                << input << " --start " << n << ": frame " << n + k << " differs";
    }
}

struct SeekCase {
    const char* name;
    const char* file;  // in the reference streams folder, else the sample
};

// Shown in the test's name and failures in place of the struct's bytes.
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name << " (" << c.file << ")"; }

const SeekCase kSharedStreams[] = {
    // field pictures beside frame pictures, repeat_first_field, open GOPs,
    // I pictures without a group header
    {"fields_pulldown", "sony-sony-ct1.m2v"},
    {"mpeg1_open_gop", "edge-mpeg1_full_pix.m2v"},
    {"groups_opening_with_p", "compcore-ccm1.m2v"},
    {"d_pictures", "tcela-tcela-18-d-pict.m2v"},
};

class SeekStreamTest : public testing::TestWithParam<SeekCase> {};

TEST_P(SeekStreamTest, EveryStartEqualsTheWholeDecode) {
    const std::string dir = zrdec_test::StreamsDir();
    if (dir.empty()) GTEST_SKIP() << "reference streams not found (ZR_STREAMS_DIR)";
    ExpectEveryStart(dir + GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(Streams, SeekStreamTest, testing::ValuesIn(kSharedStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// The sample: open GOPs of 12 frames; --pulldown none numbers the same.
TEST(ZrdecSeek, SampleEveryStart) {
    ExpectEveryStart(zrdec_test::SamplePath());
    ExpectEveryStart(zrdec_test::SamplePath(), {"--pulldown", "none"});
}

// Quantiser matrices that a picture before the start point loads (a quant
// matrix extension, with no sequence header after it) are those the
// pictures after it decode with: sony-ct1 with its later sequence headers
// taken out. Frames 50-55 differed when such pictures were only parsed.
TEST(ZrdecSeek, MatricesLoadedBeforeTheStart) {
    const std::string dir = zrdec_test::StreamsDir();
    if (dir.empty()) GTEST_SKIP() << "reference streams not found (ZR_STREAMS_DIR)";
    const std::string path = TempPath("one-sequence.m2v");
    zrdec_test::WriteFileBytes(
        path, zrdec_test::DropLaterSequenceHeaders(ReadFileBytes(dir + "sony-sony-ct1.m2v")));
    ExpectEveryStart(path, {"--pulldown", "none"});
    remove(path.c_str());
}

// Two streams of different sizes one after the other.
TEST(ZrdecSeek, AcrossASizeChange) {
    const std::string joined = TempPath("sizes.m2v");
    ASSERT_EQ(
        RunShell("cat " + Quote(zrdec_test::SamplePath()) + " " +
                 Quote(std::string(ZR_SOURCE_DIR) + "/tests/streams/ff-m2v-176x120-ibbp.m2v") +
                 " > " + Quote(joined))
            .status,
        0);
    ExpectEveryStart(joined);
    remove(joined.c_str());
}

// 3:2 pulldown: display frames woven from two coded frames, numbered as
// shown; and the same stream's coded frames with --pulldown film.
TEST(ZrdecSeek, SoftTelecine) {
    if (!zrdec_test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    zrdec_test::Telecined t = zrdec_test::MakeStream("seek-32.m2v", 4, 0, zrdec_test::ThreeTwo);
    ASSERT_FALSE(t.path.empty());
    ExpectEveryStart(t.path);
    ExpectEveryStart(t.path, {"--pulldown", "film"});
}

// A transport stream is rewound through the demultiplexer; a pipe cannot
// be, and decodes the frames before the start instead: the same frames.
TEST(ZrdecSeek, ContainerAndPipe) {
    if (!zrdec_test::HaveFfmpeg() || !zrdec::HaveContainerSupport())
        GTEST_SKIP() << "ffmpeg not installed, or zrdec built without containers";
    const std::string ts = TempPath("seek.ts");
    ASSERT_EQ(RunShell("ffmpeg -nostdin -v error -y -fflags +genpts -r 25 -i " +
                       Quote(zrdec_test::SamplePath()) + " -c copy -f mpegts " + Quote(ts))
                  .status,
              0);
    const std::vector<std::string> whole = Decode(zrdec_test::SamplePath(), {});
    for (size_t n : {size_t{0}, size_t{13}, size_t{47}}) {
        const std::vector<std::string> part =
            Decode(ts, {"--start", std::to_string(n), "--frames", "3"});
        ASSERT_EQ(part.size(), std::min<size_t>(3, whole.size() - n)) << n;
        for (size_t k = 0; k < part.size(); ++k)
            EXPECT_TRUE(part[k] == whole[n + k]) << "ts --start " << n << " frame " << k;
        const std::string out = TempPath("pipe.y4m");
        CliResult r =
            RunShell("cat " + Quote(zrdec_test::SamplePath()) + " | " + Quote(ZRDEC_PATH) +
                     " -q --start " + std::to_string(n) + " --frames 3 -o " + Quote(out) + " -");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> piped = Y4mFrames(out);
        ASSERT_EQ(piped.size(), part.size());
        for (size_t k = 0; k < piped.size(); ++k)
            EXPECT_TRUE(piped[k] == whole[n + k]) << "pipe --start " << n << " frame " << k;
    }
    remove(ts.c_str());
}

// Long containers: the reader moves to a point a few seconds before the
// frame by presentation time and numbers the frames by their times. The
// sample repeated six times (300 frames, 12 s) in three containers, and a
// 3:2 soft-telecined stream repeated in a transport stream (its frames'
// times step by one and a half periods), against the whole decode of the
// same bytes as an elementary stream.
TEST(ZrdecSeek, ContainersMovedByTime) {
    if (!zrdec_test::HaveFfmpeg() || !zrdec::HaveContainerSupport())
        GTEST_SKIP() << "ffmpeg not installed, or zrdec built without containers";
    struct Source {
        std::string es;
        const char* rate;
        std::vector<size_t> starts;
        bool moves;  // the frames' times step by one period: the move is taken
    };
    std::vector<Source> sources;
    const std::string looped = TempPath("looped.m2v");
    std::string sample = ReadFileBytes(zrdec_test::SamplePath()), six;
    for (int i = 0; i < 6; ++i) six += sample;
    zrdec_test::WriteFileBytes(looped, six);
    sources.push_back({looped, "25", {160, 175, 240, 298, 299}, true});
    zrdec_test::Telecined film =
        zrdec_test::MakeStream("seek-film.m2v", 4, 0, zrdec_test::ThreeTwo);
    ASSERT_FALSE(film.path.empty());
    const std::string film_looped = TempPath("film-looped.m2v");
    std::string twelve = ReadFileBytes(film.path), many;
    for (int i = 0; i < 40; ++i) many += twelve;
    zrdec_test::WriteFileBytes(film_looped, many);
    sources.push_back({film_looped, "24000/1001", {300, 301, 302, 303, 599}, false});

    for (const Source& source : sources) {
        const std::vector<std::string> whole = Decode(source.es, {});
        for (const char* format : {"mpegts", "mpeg", "matroska"}) {
            if (source.starts.back() == 599 && std::string(format) != "mpegts") continue;
            const std::string container = TempPath(std::string("moved.") + format);
            ASSERT_EQ(RunShell(std::string("ffmpeg -nostdin -v error -y -fflags +genpts -r ") +
                               source.rate + " -i " + Quote(source.es) + " -c copy -f " + format +
                               " " + Quote(container))
                          .status,
                      0);
            for (size_t n : source.starts) {
                if (n >= whole.size()) continue;
                const std::string out = TempPath("moved.y4m");
                CliResult r =
                    RunZrdec({"--start", std::to_string(n), "--frames", "3", "-o", out, container});
                ASSERT_EQ(r.status, 0) << format << " " << n << r.err;
                const std::vector<std::string> part = Y4mFrames(out);
                ASSERT_EQ(part.size(), std::min<size_t>(3, whole.size() - n)) << format << n;
                for (size_t k = 0; k < part.size(); ++k)
                    EXPECT_TRUE(part[k] == whole[n + k])
                        << source.es << " as " << format << " --start " << n << ": frame " << n + k
                        << " differs";
                EXPECT_EQ(r.err.find("skipped"), std::string::npos) << r.err;
                // Moved by time, the summary counts the frames from the point
                // moved to (a program stream's times, which some multiplexers
                // give to another picture, are not taken: parsed from the
                // start).
                const size_t of = r.err.find(" written of ");
                ASSERT_NE(of, std::string::npos) << r.err;
                const unsigned long counted = strtoul(r.err.c_str() + of + 12, nullptr, 10);
                if (source.moves && std::string(format) != "mpeg") {
                    EXPECT_LT(counted, n) << format << " --start " << n << ": " << r.err;
                }
            }
            remove(container.c_str());
        }
    }
    remove(looped.c_str());
    remove(film_looped.c_str());
}

// --start-time: the first frame shown at or after the time, at the first
// sequence's rate (25 frames a second in the sample); the same frames as
// --start of that number, also from a pipe.
TEST(ZrdecSeek, StartTime) {
    struct Case {
        const char* time;
        int frame;
    };
    const Case cases[] = {
        {"0", 0}, {"1", 25}, {"00:00:01.000", 25}, {"0:01.5", 38}, {"1.01", 26}, {"0.04", 1},
    };
    const std::vector<std::string> whole = Decode(zrdec_test::SamplePath(), {});
    for (const Case& c : cases) {
        const std::vector<std::string> part =
            Decode(zrdec_test::SamplePath(), {"--start-time", c.time, "--frames", "1"});
        ASSERT_EQ(part.size(), 1u) << c.time;
        EXPECT_TRUE(part[0] == whole[c.frame]) << c.time << " should be frame " << c.frame;
        const std::string out = TempPath("pipe-time.y4m");
        ASSERT_EQ(RunShell("cat " + Quote(zrdec_test::SamplePath()) + " | " + Quote(ZRDEC_PATH) +
                           " -q --start-time " + c.time + " --frames 1 -o " + Quote(out) + " -")
                      .status,
                  0);
        const std::vector<std::string> piped = Y4mFrames(out);
        ASSERT_EQ(piped.size(), 1u) << c.time;
        EXPECT_TRUE(piped[0] == whole[c.frame]) << "pipe " << c.time;
    }
    CliResult past = RunZrdec({"--start-time", "2", zrdec_test::SamplePath()});
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("--start-time 2 (frame 50) is past the last frame (the stream has 50)"),
              std::string::npos)
        << past.err;
}

TEST(ZrdecSeek, StartTimeOptionErrors) {
    for (const char* bad : {"", "x", "1:60", "1:2:3:4", "-1", "1.", ".5", "1:-2", "1e3"}) {
        CliResult r = RunZrdec({"--start-time", bad, zrdec_test::SamplePath()});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find("--start-time: '"), std::string::npos) << bad << ": " << r.err;
    }
    CliResult both = RunZrdec({"--start", "3", "--start-time", "1", zrdec_test::SamplePath()});
    EXPECT_EQ(both.status, 1);
    EXPECT_NE(both.err.find("--start and --start-time: give one of them"), std::string::npos);
}

}  // namespace
