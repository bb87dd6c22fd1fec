// SPDX-License-Identifier: BSD-2-Clause
// zrdec as a user meets it: containers, PNG pictures and contact sheets,
// frame selection, a picture size change in mid-stream, failures of input and
// output with their messages and exit statuses, progress and summary, help.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

bool HaveFfmpeg() { return system("ffmpeg -version > /dev/null 2>&1") == 0; }

// The sample re-multiplexed by ffmpeg (stream copy, no re-encoding).
std::string MakeContainer(const std::string& format, const std::string& extension) {
    std::string path = TempPath("sample" + extension);
    std::string command = "ffmpeg -nostdin -v error -y -fflags +genpts -r 25 -i " +
                          Quote(SamplePath()) + " -c copy -f " + format + " " + Quote(path);
    return system(command.c_str()) == 0 ? path : "";
}

std::string Md5Of(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-q", "--muxer", "md5"};
    all.insert(all.end(), args.begin(), args.end());
    CliResult r = RunZrdec(all);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(ZrdecFormats, ContainersDecodeLikeTheElementaryStream) {
    if (!zrdec::HaveContainerSupport()) GTEST_SKIP() << "zrdec built without libavformat";
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string expected = Md5Of({SamplePath()});
    ASSERT_EQ(expected.size(), 36u);  // digest, "  -", newline
    const struct {
        const char* format;
        const char* extension;
        const char* container;
    } kCases[] = {
        {"mpeg", ".mpg", "container: MPEG-PS"},
        {"vob", ".vob", "container: MPEG-PS"},
        {"mpegts", ".ts", "container: MPEG-TS"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.format);
        std::string path = MakeContainer(c.format, c.extension);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(Md5Of({path}), expected);
        CliResult info = RunZrdec({"--info", path});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find(c.container), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("frames: 50"), std::string::npos) << info.out;
        // Stream 0 is the video; there is no stream 1.
        EXPECT_EQ(Md5Of({"--stream", "0", path}), expected);
        CliResult none = RunZrdec({"--stream", "1", path});
        EXPECT_EQ(none.status, 1);
        EXPECT_NE(none.err.find("has no stream 1 (streams: 0 mpeg2video video)"), std::string::npos)
            << none.err;
        // Cut in the middle: the frames that are there, a warning, status 0.
        std::string bytes = ReadFileBytes(path);
        zrdec_test::WriteFileBytes(path, bytes.substr(0, bytes.size() / 2));
        CliResult cut = RunZrdec({"-o", "/dev/null", path});
        EXPECT_EQ(cut.status, 0) << cut.err;
        EXPECT_NE(cut.err.find("warning: " + path + ": byte "), std::string::npos) << cut.err;
        remove(path.c_str());
    }
}

// Damaged containers: the demultiplexer hands over what it can and the
// decoder goes through it to the end, with status 0 and every frame it found.
TEST(ZrdecFormats, DamagedContainersDecodeToTheEnd) {
    if (!zrdec::HaveContainerSupport() || !HaveFfmpeg())
        GTEST_SKIP() << "needs libavformat and ffmpeg";
    for (const char* format : {"mpeg", "mpegts"}) {
        SCOPED_TRACE(format);
        std::string path = MakeContainer(format, std::string(".") + format);
        ASSERT_FALSE(path.empty());
        const std::string clean = ReadFileBytes(path);
        for (size_t step : {997u, 4093u}) {
            std::string bytes = clean;
            for (size_t at = step / 2; at < bytes.size(); at += step)
                bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
            zrdec_test::WriteFileBytes(path, bytes);
            CliResult r = RunZrdec({"-o", "/dev/null", path});
            EXPECT_EQ(r.status, 0) << step << ": " << r.err;
            EXPECT_NE(r.err.find(" frames written"), std::string::npos) << r.err;
        }
        remove(path.c_str());
    }
}

// Input that is not MPEG-1/2 video: one line naming the file and what it is.
TEST(ZrdecFormats, InputThatIsNotMpegVideoIsNamed) {
    std::string png = TempPath("picture.png");
    std::string mkv = TempPath("other.mkv");
    zrdec_test::WriteFileBytes(png, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    struct Case {
        std::string path;
        std::string expected;
    };
    std::vector<Case> cases = {
        {png, "picture.png: byte 0: not an MPEG video elementary stream"},
        {png, "it looks like a PNG image"},
        {"/nonexistent/zrdec.m2v", "/nonexistent/zrdec.m2v: byte 0: cannot open: No such file"},
        {"/", "/: byte 0: cannot read: it is a folder"},
    };
    // clang-format off
    if (zrdec::HaveContainerSupport() && HaveFfmpeg() &&
        system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -t 1 "
                "-c:v mpeg4 " + Quote(mkv)).c_str()) == 0)
        cases.push_back({mkv, "Matroska / WebM with no MPEG-1/2 video stream (streams: 0 mpeg4"});
    // clang-format on
    if (!zrdec::HaveContainerSupport()) {
        std::string ts = TempPath("packets.ts");
        std::string packets;
        for (int i = 0; i < 4; ++i) packets += "\x47" + std::string(187, '\xff');
        zrdec_test::WriteFileBytes(ts, packets);
        cases.push_back({ts, "an MPEG transport stream; this zrdec was built without container "
                             "support; install libavformat-dev"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CliResult r = RunZrdec({"-o", "/dev/null", c.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
    remove(png.c_str());
    remove(mkv.c_str());
}

// Input from a pipe decodes as from its file (files are mapped or
// demultiplexed, pipes read as the decoding goes): an elementary stream, and a
// transport stream where the demultiplexer is built in.
TEST(ZrdecFormats, PipedInput) {
    const std::string sample = Quote(SamplePath());
    CliResult file = RunZrdec({"-q", "-o", "-", SamplePath()});
    CliResult piped = RunShell("cat " + sample + " | " + Quote(ZRDEC_PATH) + " -q -o - /dev/stdin");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_GT(file.out.size(), 1000000u);
    EXPECT_TRUE(piped.out == file.out);
    if (!zrdec::HaveContainerSupport() || !HaveFfmpeg()) return;
    const std::string ts = MakeContainer("mpegts", ".ts");
    ASSERT_FALSE(ts.empty());
    CliResult container =
        RunShell("cat " + Quote(ts) + " | " + Quote(ZRDEC_PATH) + " -q -o - /dev/stdin");
    EXPECT_EQ(container.status, 0) << container.err;
    EXPECT_TRUE(container.out == file.out);
    remove(ts.c_str());
}

// Sizes no frame store should be made for are refused from the sequence
// header, naming them: the sample with its sizes raised to 16383x16383.
TEST(ZrdecFormats, ImpossibleGeometryIsRefusedBeforeDecoding) {
    std::string bytes = ReadFileBytes(SamplePath());
    for (size_t at = bytes.find(std::string("\0\0\1\xB3", 4)); at != std::string::npos;
         at = bytes.find(std::string("\0\0\1\xB3", 4), at + 4)) {
        bytes[at + 4] = bytes[at + 5] = bytes[at + 6] = '\xff';
        size_t ext = bytes.find(std::string("\0\0\1\xB5", 4), at);
        ASSERT_NE(ext, std::string::npos);
        bytes[ext + 5] = static_cast<char>(bytes[ext + 5] | 0x01);  // horizontal_size_extension 3
        bytes[ext + 6] = static_cast<char>(bytes[ext + 6] | 0xE0);  // ... vertical 3
    }
    std::string path = TempPath("huge.m2v");
    zrdec_test::WriteFileBytes(path, bytes);
    for (const char* mode : {"--info", "-q"}) {
        CliResult r = RunZrdec({mode, path});
        EXPECT_EQ(r.status, 1) << mode;
        EXPECT_NE(r.err.find("huge.m2v: byte 0: picture size 16383x16383 needs frame stores of "
                             "384 MiB, more than the 192 MiB this host accepts"),
                  std::string::npos)
            << r.err;
    }
    remove(path.c_str());
}

// Outputs that cannot be written: exit status 1 and the reason, never a
// silent loss.
TEST(ZrdecFormats, UnwritableOutputFails) {
    const struct {
        std::vector<std::string> args;
        const char* expected;
    } kCases[] = {
        {{"-o", "/dev/full", "--muxer", "y4m"}, "/dev/full: write failed: No space left"},
        {{"-o", "/dev/full", "--muxer", "yuv"}, "/dev/full: write failed: No space left"},
        {{"-o", "/dev/full", "--muxer", "md5"}, "/dev/full: write failed: No space left"},
        {{"-o", "/dev/full", "--muxer", "png"}, "/dev/full: write failed: No space left"},
        {{"--contact-sheet", "/dev/full"}, "/dev/full: write failed: No space left"},
        {{"-o", "/nonexistent/out.y4m"}, "/nonexistent/out.y4m: cannot create"},
        {{"-o", "/nonexistent/f-%03d.png"}, "/nonexistent/f-000.png: cannot create"},
    };
    for (const auto& c : kCases) {
        std::vector<std::string> args = c.args;
        if (!ZRDEC_HAVE_MD5 && args.back() == "md5") continue;
        if (!zrdec::HavePngSupport() && (args[0] == "--contact-sheet" || args.back() == "png" ||
                                         args[1].find(".png") != std::string::npos))
            continue;
        args.push_back(SamplePath());
        SCOPED_TRACE(args[1]);
        CliResult r = RunZrdec(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        // A failed picture file is removed, but only a regular file: the
        // device stays.
        struct stat full;
        ASSERT_EQ(stat("/dev/full", &full), 0);
        ASSERT_TRUE(S_ISCHR(full.st_mode)) << "/dev/full is no longer a device";
    }
}

// --start and --frames pick the same frames for every writer.
TEST(ZrdecFormats, StartAndFramesSelectForEveryWriter) {
    std::string all = TempPath("all.yuv"), part = TempPath("part.yuv");
    ASSERT_EQ(RunZrdec({"-q", "-o", all, SamplePath()}).status, 0);
    ASSERT_EQ(RunZrdec({"-q", "--start", "7", "--frames", "5", "-o", part, SamplePath()}).status,
              0);
    const size_t frame = 352 * 288 * 3 / 2;
    std::string whole = ReadFileBytes(all);
    ASSERT_EQ(whole.size(), 50 * frame);
    EXPECT_TRUE(ReadFileBytes(part) == whole.substr(7 * frame, 5 * frame));
    // The md5 of the same frames, and y4m with their FRAME records.
    if (ZRDEC_HAVE_MD5) {
        CliResult md5 = RunShell("cat " + Quote(part) + " | md5sum");
        EXPECT_EQ(Md5Of({"--start", "7", "--frames", "5", SamplePath()}), md5.out);
    }
    CliResult y4m = RunZrdec({"-q", "--start", "45", "-o", "-", SamplePath()});
    size_t records = 0;
    for (size_t at = 0; (at = y4m.out.find("FRAME\n", at)) != std::string::npos; ++at) ++records;
    EXPECT_EQ(records, 5u);
    CliResult past = RunZrdec({"--start", "50", SamplePath()});
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("--start 50 is past the last frame (the stream has 50)"),
              std::string::npos)
        << past.err;
    remove(all.c_str());
    remove(part.c_str());
}

// A picture size change: y4m files continue in a numbered file at the new
// size, y4m on standard output ends there, md5 covers every frame.
TEST(ZrdecFormats, SizeChangeContinuesInANewFile) {
    std::string second = std::string(ZR_SOURCE_DIR) + "/tests/streams/ff-m2v-176x120-ibbp.m2v";
    std::string two = TempPath("two_sizes.m2v");
    zrdec_test::WriteFileBytes(two, ReadFileBytes(SamplePath()) + ReadFileBytes(second));
    std::string out = TempPath("sizes.y4m"), out2 = TempPath("sizes-2.y4m");
    CliResult r = RunZrdec({"-o", out, two});
    EXPECT_EQ(r.status, 0) << r.err;
    // clang-format off
    EXPECT_NE(r.err.find("the picture size changes from 352x288 to 176x120 at frame 50; "
                         "continuing in " + out2),
              std::string::npos)
        << r.err;
    // clang-format on
    std::string first_part = ReadFileBytes(out), second_part = ReadFileBytes(out2);
    CliResult alone_first = RunZrdec({"-q", "-o", "-", SamplePath()});
    CliResult alone_second = RunZrdec({"-q", "-o", "-", second});
    EXPECT_TRUE(first_part == alone_first.out);
    EXPECT_TRUE(second_part == alone_second.out);

    CliResult piped = RunZrdec({"-q", "-o", "-", two});
    EXPECT_EQ(piped.status, 1);
    EXPECT_TRUE(piped.out == alone_first.out);  // a whole stream, ended cleanly
    EXPECT_NE(piped.err.find("y4m on standard output cannot follow"), std::string::npos);

    std::string raw = TempPath("sizes.yuv");
    ASSERT_EQ(RunZrdec({"-q", "-o", raw, two}).status, 0);
    EXPECT_EQ(ReadFileBytes(TempPath("sizes-2.yuv")).size(), 9u * 176 * 120 * 3 / 2);
    if (ZRDEC_HAVE_MD5) {
        CliResult md5 =
            RunShell("cat " + Quote(raw) + " " + Quote(TempPath("sizes-2.yuv")) + " | md5sum");
        EXPECT_EQ(Md5Of({two}), md5.out);
    }
    for (const std::string& p : {two, out, out2, raw, TempPath("sizes-2.yuv")}) remove(p.c_str());
}

// Progress on a terminal (a pseudo-terminal from script(1)), the summary at
// the end, and -q for neither.
TEST(ZrdecFormats, ProgressAndSummary) {
    CliResult plain = RunZrdec({SamplePath()});
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.err.find("zrdec: 50 frames written of 50 frames decoded (I 5, P 13, B 32 "
                             "pictures), 0 field pictures, 5 sequence headers, "),
              std::string::npos)
        << plain.err;
    EXPECT_NE(plain.err.find(" fps, "), std::string::npos);
    EXPECT_NE(plain.err.find(" worker"), std::string::npos);
    EXPECT_EQ(RunZrdec({"-q", SamplePath()}).err, "");
    if (system("script --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "script(1) is not installed";
    CliResult tty = RunShell("script -qec " + Quote(Quote(ZRDEC_PATH) + " " + Quote(SamplePath())) +
                             " /dev/null");
    EXPECT_EQ(tty.status, 0);
    EXPECT_NE(tty.out.find("\rframes "), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("% of 0.1 MB  "), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find(" fps"), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("zrdec: 50 frames written"), std::string::npos) << tty.out;
}

TEST(ZrdecFormats, HelpNamesEveryOptionAndVersionAnswers) {
    CliResult help = RunZrdec({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option :
         {"--output", "--muxer", "--contact-sheet", "--sheet-frames", "--start", "--frames",
          "--verify", "--stream", "--pid", "-i FILE", "standard input", "--no-conceal",
          "--keep-broken-b", "--module", "--info", "--quiet", "--help", "--version", "-2"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    CliResult version = RunZrdec({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("zrdec ", 0), 0u);
    EXPECT_NE(version.out.find("containers: "), std::string::npos);
}

}  // namespace
