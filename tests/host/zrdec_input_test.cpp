// SPDX-License-Identifier: BSD-2-Clause
// zrdec's input as a user meets it: containers and elementary streams from
// files and pipes, the choice of a container's stream, streams cut out of
// longer ones and damage skipped in the middle.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "host/input/input.h"
#include "host/output/picture_output.h"
#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::CliResult;
using zrdec_test::Quote;
using zrdec_test::ReadFileBytes;
using zrdec_test::RunShell;
using zrdec_test::RunZrdec;
using zrdec_test::SamplePath;
using zrdec_test::TempPath;
using zrdec_test::WriteFileBytes;

bool HaveDemuxer() {
    return zrdec::HaveContainerSupport() && ZRDEC_HAVE_MD5 &&
           system("ffmpeg -version > /dev/null 2>&1") == 0;
}

const std::string kSecond = std::string(ZR_SOURCE_DIR) + "/tests/streams/ff-m2v-176x120-ibbp.m2v";

// ffmpeg stream copies of `inputs` (each "[options] -i file") into `path`.
bool Remux(const std::string& inputs, const std::string& format, const std::string& path) {
    // clang-format off
    return system(("ffmpeg -nostdin -v error -y " + inputs + " -c copy -f " + format + " " +
                   Quote(path)).c_str()) == 0;
    // clang-format on
}

std::string Sample() { return "-fflags +genpts -r 25 -i " + Quote(SamplePath()); }

// zrdec writing the md5 of the frames to standard output; `before` is a
// shell prefix (a pipe into it).
CliResult Decode(const std::string& before, const std::string& args) {
    return RunShell(before + Quote(ZRDEC_PATH) + " --muxer md5 " + args);
}

// Every container and the elementary stream, as a file, through a pipe as
// '-' and as /dev/stdin, and named with -i: the frames are the elementary
// stream's.
TEST(ZrdecInput, EveryContainerFromFileOrPipeDecodesLikeTheStream) {
    if (!HaveDemuxer()) GTEST_SKIP() << "needs libavformat, libcrypto and ffmpeg";
    const CliResult expected = Decode("", "-q " + Quote(SamplePath()));
    ASSERT_EQ(expected.status, 0) << expected.err;
    const struct {
        const char* format;
        const char* extension;
    } kContainers[] = {{"mpegts", ".ts"}, {"mpeg", ".mpg"}, {"matroska", ".mkv"}, {"", ".m2v"}};
    for (const auto& c : kContainers) {
        std::string path = TempPath(std::string("input") + c.extension);
        if (*c.format)
            ASSERT_TRUE(Remux(Sample(), c.format, path));
        else
            WriteFileBytes(path, ReadFileBytes(SamplePath()));
        const std::string ways[] = {
            Quote(path),
            "-i " + Quote(path),
            "- < " + Quote(path),
        };
        for (const std::string& way : ways) {
            SCOPED_TRACE(way);
            CliResult r = Decode("", "-q " + way);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, expected.out);
        }
        for (const char* name : {"-", "/dev/stdin"}) {
            SCOPED_TRACE(std::string(c.format) + " piped as " + name);
            CliResult r = Decode("cat " + Quote(path) + " | ", std::string("-q ") + name);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, expected.out);
        }
        remove(path.c_str());
    }
}

// The default stream is the container's first MPEG video stream even when
// another one's packets come first; --stream and --pid pick others; a
// choice that is not there is an error naming the streams.
TEST(ZrdecInput, StreamChoice) {
    if (!HaveDemuxer()) GTEST_SKIP() << "needs libavformat, libcrypto and ffmpeg";
    const std::string ts = TempPath("two.ts"), ps = TempPath("one.mpg");
    // Stream 0 (PID 256) is the small stream, delayed by a second: the
    // sample's packets (stream 1, PID 257) arrive first.
    ASSERT_TRUE(Remux(
        Sample() + " -itsoffset 1 -fflags +genpts -r 25 -i " + Quote(kSecond) + " -map 1 -map 0",
        "mpegts", ts));
    ASSERT_TRUE(Remux(Sample(), "mpeg", ps));
    const std::string small = Decode("", "-q " + Quote(kSecond)).out;
    const std::string sample = Decode("", "-q " + Quote(SamplePath())).out;
    const struct {
        std::string args;
        int status;
        std::string expected;  // the md5 line, or part of the message
    } kCases[] = {
        {Quote(ts), 0, small},
        {"--stream 0 " + Quote(ts), 0, small},
        {"--stream 1 " + Quote(ts), 0, sample},
        {"--pid 256 " + Quote(ts), 0, small},
        {"--pid 257 " + Quote(ts), 0, sample},
        {"--pid 257 - < " + Quote(ts), 0, sample},
        {"--pid 0x101 " + Quote(ts), 0, sample},
        {"--pid 300 " + Quote(ts), 1,
         "has no stream with PID 300 (streams: 0 mpeg2video video, 1 mpeg2video video)"},
        {"--pid 256 " + Quote(ps), 1,
         "--pid picks a stream of a transport stream; this is a "
         "MPEG-PS"},
        {"--pid 256 " + Quote(SamplePath()), 1, "--pid picks a stream of a container"},
        {"--pid 256 --stream 0 " + Quote(ts), 1, "--stream and --pid: give one of them"},
        {"--pid 8192 " + Quote(ts), 1, "--pid: '8192' is not a PID from 0 to 8191"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        CliResult r = Decode("", "-q " + c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0)
            EXPECT_EQ(r.out, c.expected);
        else
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
    CliResult info = RunZrdec({"--info", "--pid", "257", ts});
    EXPECT_NE(info.out.find("container_stream 1: video mpeg2video, id 0x101 (257), program 1 "
                            "(decoded)"),
              std::string::npos)
        << info.out;
    // A program stream announces its streams as their packets come: --info
    // lists those that came after the video's first packet too, on a pipe.
    const std::string with_audio = TempPath("audio.mpg");
    ASSERT_TRUE(
        system(("ffmpeg -nostdin -v error -y " + Sample() +
                " -f lavfi -i sine=duration=2 -c:v copy -c:a mp2 -f mpeg " + Quote(with_audio))
                   .c_str()) == 0);
    CliResult piped =
        RunShell("cat " + Quote(with_audio) + " | " + Quote(ZRDEC_PATH) + " --info -");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.out.find("container_stream 0: video mpeg2video"), std::string::npos)
        << piped.out;
    EXPECT_NE(piped.out.find("container_stream 1: audio mp"), std::string::npos) << piped.out;
    remove(ts.c_str());
    remove(ps.c_str());
    remove(with_audio.c_str());
}

// A stream cut out of a longer one (at a group header, inside a picture, in
// a transport stream's middle; from a file or a pipe) is decoded from its
// first sequence header, with one warning that counts the bytes before it;
// a damaged picture in the middle is skipped and its bytes are counted in
// the summary.
TEST(ZrdecInput, CutAndDamagedStreamsDecodeFromWhatCanBeRead) {
    if (!ZRDEC_HAVE_MD5) GTEST_SKIP() << "needs libcrypto";
    const std::string sample = ReadFileBytes(SamplePath());
    const std::string sequence("\0\0\1\xB3", 4), picture("\0\0\1\0", 4);
    const size_t second_sequence = sample.find(sequence, 4);
    const size_t group = sample.find(std::string("\0\0\1\xB8", 4), 4);
    const size_t inside = sample.find(picture, sample.find(picture) + 4) + 99;
    ASSERT_LT(group, second_sequence);
    const std::string from_sequence = TempPath("from_sequence.m2v");
    WriteFileBytes(from_sequence, sample.substr(second_sequence));
    const std::string expected = Decode("", "-q " + Quote(from_sequence)).out;
    ASSERT_EQ(expected.size(), 36u);

    const std::string at_group = TempPath("at_group.m2v"), in_picture = TempPath("inside.m2v");
    WriteFileBytes(at_group, sample.substr(group));
    WriteFileBytes(in_picture, sample.substr(inside));
    const struct {
        std::string input;
        uint64_t skipped;
    } kCases[] = {
        {Quote(at_group), second_sequence - group},
        {"- < " + Quote(at_group), second_sequence - group},
        {Quote(in_picture), second_sequence - inside},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        CliResult r = Decode("", c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
        const std::string said = ": skipped the " + std::to_string(c.skipped) +
                                 " bytes before the first sequence header";
        size_t at = r.err.find(said);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said twice: " << r.err;
    }
    if (HaveDemuxer()) {
        // The second half of a transport stream, from a packet boundary.
        const std::string ts = TempPath("whole.ts"), cut = TempPath("cut.ts");
        ASSERT_TRUE(Remux(Sample(), "mpegts", ts));
        const std::string bytes = ReadFileBytes(ts);
        WriteFileBytes(cut, bytes.substr(bytes.size() / 2 / 188 * 188));
        CliResult r = Decode("cat " + Quote(cut) + " | ", "-");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("bytes before the first sequence header"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" frames written"), std::string::npos) << r.err;
        remove(ts.c_str());
        remove(cut.c_str());
    }
    // A picture with the reserved picture_coding_type 0: skipped up to the
    // next picture, its bytes counted.
    std::string damaged = sample;
    const size_t bad = sample.find(picture, inside);
    const size_t next = sample.find(picture, bad + 4);
    damaged[bad + 5] = static_cast<char>(damaged[bad + 5] & 0xC7);
    const std::string damaged_path = TempPath("damaged.m2v");
    WriteFileBytes(damaged_path, damaged);
    CliResult r = Decode("", Quote(damaged_path));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(", " + std::to_string(next - bad) + " damaged bytes skipped, "),
              std::string::npos)
        << r.err;
    for (const std::string& p : {from_sequence, at_group, in_picture, damaged_path})
        remove(p.c_str());
}

// The contact sheet reads its input twice: a pipe gives the same sheet as
// the file.
TEST(ZrdecInput, ContactSheetFromAPipe) {
    if (!zrdec::HavePngSupport()) GTEST_SKIP() << "zrdec built without libpng";
    const std::string from_file = TempPath("sheet_file.png"),
                      from_pipe = TempPath("sheet_pipe.png");
    ASSERT_EQ(RunZrdec({"-q", "--contact-sheet", from_file, SamplePath()}).status, 0);
    CliResult r = RunShell("cat " + Quote(SamplePath()) + " | " + Quote(ZRDEC_PATH) +
                           " -q --contact-sheet " + Quote(from_pipe) + " -");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(ReadFileBytes(from_file).size(), 1000u);
    EXPECT_TRUE(ReadFileBytes(from_pipe) == ReadFileBytes(from_file));
    remove(from_file.c_str());
    remove(from_pipe.c_str());
}

}  // namespace
