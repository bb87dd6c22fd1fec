// Small hostile streams must not make zrdec do or write out of proportion to
// their size: a later sequence header the host cannot use is skipped instead
// of ending the decode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zrdec_cli.h"

namespace {

using zrdec_test::CliResult;
using zrdec_test::ReadFileBytes;
using zrdec_test::RunZrdec;
using zrdec_test::SamplePath;
using zrdec_test::TempPath;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The sample with sequence header number `which` (from 0) made to ask for
// 16383x16383 pictures, beyond what the host accepts.
std::string WithHugeSequence(size_t which) {
    std::string bytes = ReadFileBytes(SamplePath());
    const std::string code("\0\0\1\xB3", 4);
    size_t at = bytes.find(code);
    for (size_t i = 0; i < which && at != std::string::npos; ++i)
        at = bytes.find(code, at + 4);
    const size_t ext = bytes.find(std::string("\0\0\1\xB5", 4), at);
    EXPECT_NE(ext, std::string::npos);
    if (ext == std::string::npos)
        return bytes;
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
        if (std::string(mode) == "--muxer")
            args.insert(args.begin() + 2, "yuv");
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
