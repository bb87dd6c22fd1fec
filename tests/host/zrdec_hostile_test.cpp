// SPDX-License-Identifier: BSD-2-Clause
// Small hostile streams must not make zrdec do or write out of proportion to
// their size: a stream that keeps changing picture size makes a bounded
// number of files and warnings, and a later sequence header the host cannot
// use is skipped instead of ending the decode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/bitstream_writer.h"
#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::CliResult;
using zrdec_test::ReadFileBytes;
using zrdec_test::RunZrdec;
using zrdec_test::SamplePath;
using zrdec_test::TempPath;

// One sequence of one flat I picture of the given size.
std::string FlatSequence(int width, int height, int value) {
    zrtest::SequenceSpec sequence;
    sequence.horizontal_size = width;
    sequence.vertical_size = height;
    zrtest::MpegWriter w(sequence);
    w.SequenceHeader();
    w.Picture(zrtest::PictureSpec{});
    w.IntraPicture(8, [&](int, int, int) { return zrtest::FlatIntraBlock(value, 0); });
    w.EndPicture();
    return std::string(w.Bytes().begin(), w.Bytes().end());
}

// `sequences` sequences alternating between 16x16 and 32x16, each a 16x16
// picture of value 100 or a 32x16 one of value 150.
std::string AlternatingSizes(int sequences) {
    const std::string small = FlatSequence(16, 16, 100), wide = FlatSequence(32, 16, 150);
    std::string bytes;
    for (int i = 0; i < sequences; ++i) bytes += i % 2 ? wide : small;
    return bytes;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

size_t Lines(const std::string& text) { return Count(text, "\n"); }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// "out.yuv" as file n of a size-changing output: "out-n.yuv".
std::string Segment(const std::string& base, int n, const std::string& extension) {
    std::string path = base;
    if (n > 1) path += '-' + std::to_string(n);
    return path + extension;
}

// Every size change ends a y4m or yuv file; files are capped, and warnings
// are a few plus one count however many changes there are; -q does not
// change the warnings. Outputs that take every size (md5) warn nothing.
TEST(ZrdecHostile, SizeChangesMakeBoundedFilesAndWarnings) {
    const std::string input = TempPath("alternating.m2v");
    const std::string base = TempPath("alternating");
    const struct {
        int sequences;
        const char* extension;
        int status;
        int files;             // files written: out, out-2 .. out-files
        size_t told;           // "continuing in" warnings
        const char* expected;  // on standard error
    } kCases[] = {
        {3, ".yuv", 0, 3, 2, "continuing in"},
        {11, ".yuv", 0, 11, 3, "the picture size changed 7 more times; the frames went on in"},
        {16, ".y4m", 0, 16, 3, "12 more times"},
        {2000, ".y4m", 1, 16, 3, "zrdec writes at most 16 files for one output"},
        {2000, ".yuv", 1, 16, 3, "at frame 16, the 16th size change"},
    };
    for (const auto& c : kCases) {
        for (bool quiet : {false, true}) {
            SCOPED_TRACE(std::to_string(c.sequences) + c.extension + (quiet ? " -q" : ""));
            zrdec_test::WriteFileBytes(input, AlternatingSizes(c.sequences));
            std::vector<std::string> args = {"-o", base + c.extension, input};
            if (quiet) args.insert(args.begin(), "-q");
            CliResult r = RunZrdec(args);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(Count(r.err, "continuing in"), c.told) << r.err;
            // The told changes, the count or the error, and the summary.
            EXPECT_LE(Lines(r.err), c.told + 1 + (quiet ? 0 : 1)) << r.err;
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
            for (int n = 1; n <= c.files + 1; ++n) {
                const std::string path = Segment(base, n, c.extension);
                EXPECT_EQ(Exists(path), n <= c.files) << path;
                remove(path.c_str());
            }
        }
    }
    // The frames are all there in an output that follows every size (md5;
    // a build without libcrypto has no md5 writer).
    if (!ZRDEC_HAVE_MD5) {
        remove(input.c_str());
        return;
    }
    zrdec_test::WriteFileBytes(input, AlternatingSizes(2000));
    CliResult md5 = RunZrdec({"--muxer", "md5", input});
    EXPECT_EQ(md5.status, 0) << md5.err;
    EXPECT_EQ(md5.out.size(), 32u + 4u);
    EXPECT_EQ(Lines(md5.err), 1u) << md5.err;  // the summary
    EXPECT_NE(md5.err.find("2000 frames written"), std::string::npos) << md5.err;
    remove(input.c_str());
}

// The sample with sequence header number `which` (from 0) made to ask for
// 16383x16383 pictures, beyond what the host accepts.
std::string WithHugeSequence(size_t which) {
    std::string bytes = ReadFileBytes(SamplePath());
    const std::string code("\0\0\1\xB3", 4);
    size_t at = bytes.find(code);
    for (size_t i = 0; i < which && at != std::string::npos; ++i) at = bytes.find(code, at + 4);
    const size_t ext = bytes.find(std::string("\0\0\1\xB5", 4), at);
    EXPECT_NE(ext, std::string::npos);
    if (ext == std::string::npos) return bytes;
    bytes[at + 4] = bytes[at + 5] = bytes[at + 6] = '\xff';
    bytes[ext + 5] = static_cast<char>(bytes[ext + 5] | 0x01);  // horizontal_size_extension 3
    bytes[ext + 6] = static_cast<char>(bytes[ext + 6] | 0xE0);  // ... vertical 3
    return bytes;
}

// A later sequence header too large for the host: that sequence's pictures
// are skipped, with one warning naming it, and decoding goes on with the
// next sequence. The sample's sequences are 10, 12, 12, 12 and 4 pictures
// in open GOPs: without the third, the frames are the clean decode's first
// 22 and its last 14 (the fourth sequence's two leading B frames lack their
// forward reference and are left out).
TEST(ZrdecHostile, LaterHugeSequenceIsSkipped) {
    constexpr size_t kFrame = 352 * 288 * 3 / 2;
    const std::string clean = RunZrdec({"-q", "--muxer", "yuv", SamplePath()}).out;
    ASSERT_EQ(clean.size(), 50 * kFrame);
    const std::string path = TempPath("later_huge.m2v");
    zrdec_test::WriteFileBytes(path, WithHugeSequence(2));
    for (const char* mode : {"--info", "--muxer"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = {"-q", mode, path};
        if (std::string(mode) == "--muxer") args.insert(args.begin() + 2, "yuv");
        CliResult r = RunZrdec(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Count(r.err, "byte 50506: picture size 16383x16383 needs frame stores of "
                               "384 MiB, more than the 192 MiB this host accepts; skipped that "
                               "sequence and its 12 pictures"),
                  1u)
            << r.err;
        if (std::string(mode) == "--info") {
            EXPECT_NE(r.out.find("pictures: 38\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("sequence_headers: 4\n"), std::string::npos) << r.out;
            continue;
        }
        ASSERT_EQ(r.out.size(), 36 * kFrame);
        EXPECT_TRUE(r.out.substr(0, 22 * kFrame) == clean.substr(0, 22 * kFrame));
        EXPECT_TRUE(r.out.substr(22 * kFrame) == clean.substr(36 * kFrame));
    }
    remove(path.c_str());
}

}  // namespace
