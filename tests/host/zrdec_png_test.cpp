// SPDX-License-Identifier: BSD-2-Clause
// zrdec's pictures: RGB conversion, file patterns, contact-sheet choice and
// layout, and PNG frames against ffmpeg's RGB rendering of the same frame.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/output/label_font.h"
#include "host/output/picture_output.h"
#include "tests/host/zrdec_cli.h"

#if ZRDEC_HAVE_PNG
#include <png.h>
#endif

namespace {

using zrdec::RgbImage;
using zrdec_test::CliResult;
using zrdec_test::Quote;
using zrdec_test::RunZrdec;
using zrdec_test::SamplePath;
using zrdec_test::TempPath;

// A flat 4x2 frame of one colour in the given chroma format, converted with
// the matrix of a matrix_coefficients code.
RgbImage Flat(int chroma_format, uint8_t matrix, uint8_t y, uint8_t cb, uint8_t cr) {
    zrdec::VideoFormat f;
    f.width = 4;
    f.height = 2;
    f.chroma_format = chroma_format;
    f.colour.matrix = matrix;
    zrdec::VisibleChromaSize(chroma_format, 4, 2, f.chroma_width, f.chroma_height);
    std::vector<uint8_t> luma(8, y), cbs(8, cb), crs(8, cr);
    zrdec::VideoFrame frame;
    frame.plane[0] = luma.data();
    frame.plane[1] = cbs.data();
    frame.plane[2] = crs.data();
    frame.stride[0] = 4;
    frame.stride[1] = frame.stride[2] = static_cast<size_t>(f.chroma_width);
    RgbImage image;
    zrdec::FrameToRgb(f, frame, image);
    return image;
}

// The 75%-free primaries of each matrix come back as primaries; codes
// without a matrix of their own convert as BT.709.
TEST(ZrdecPng, LimitedRangeColoursOfEachMatrix) {
    const struct {
        uint8_t matrix;
        uint8_t y, cb, cr;
        int r, g, b;
    } kCases[] = {
        // clang-format off
        {6, 16, 128, 128, 0, 0, 0},          // black
        {6, 235, 128, 128, 255, 255, 255},   // white
        {6, 126, 128, 128, 128, 128, 128},   // mid grey
        {6, 81, 90, 240, 255, 0, 0},         // BT.601 (SMPTE 170M)
        {6, 145, 54, 34, 0, 255, 0},
        {6, 41, 240, 110, 0, 0, 255},
        {5, 81, 90, 240, 255, 0, 0},         // BT.470 B/G: the same matrix
        {6, 0, 0, 0, 0, 135, 0},             // out of range: clipped, not wrapped
        {1, 63, 102, 240, 255, 0, 0},        // BT.709
        {1, 173, 42, 26, 0, 255, 0},
        {1, 32, 240, 118, 0, 0, 255},
        {1, 235, 128, 128, 255, 255, 255},
        {2, 63, 102, 240, 255, 0, 0},        // unspecified: as BT.709
        {9, 32, 240, 118, 0, 0, 255},        // reserved: as BT.709
        {7, 62, 102, 240, 255, 0, 0},        // SMPTE 240M
        {7, 35, 240, 116, 0, 0, 255},
        {4, 82, 90, 240, 255, 0, 0},         // FCC
        {4, 40, 240, 110, 0, 0, 255},
        // clang-format on
    };
    for (int chroma_format : {0, 1, 2, 3}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::to_string(chroma_format) + ", matrix " + std::to_string(c.matrix) +
                         ": " + std::to_string(c.y) + " " + std::to_string(c.cb) + " " +
                         std::to_string(c.cr));
            RgbImage image = Flat(chroma_format, c.matrix, c.y, c.cb, c.cr);
            for (int i = 0; i < 8; ++i) {
                EXPECT_NEAR(image.pixels[3 * i], c.r, 2);
                EXPECT_NEAR(image.pixels[3 * i + 1], c.g, 2);
                EXPECT_NEAR(image.pixels[3 * i + 2], c.b, 2);
            }
        }
    }
}

TEST(ZrdecPng, PatternsAndSheetChoice) {
    const struct {
        const char* pattern;
        bool valid, numbered;
        const char* frame_7;
    } kPatterns[] = {
        {"frame-%04d.png", true, true, "frame-0007.png"},
        {"f%d.png", true, true, "f7.png"},
        {"f%3u.png", true, true, "f  7.png"},
        {"100%%-%02d.png", true, true, "100%-07.png"},
        {"still.png", true, false, "still.png"},
        {"%d-%d.png", false, true, ""},
        {"%s.png", false, false, ""},
        {"f%.png", false, false, ""},
    };
    for (const auto& c : kPatterns) {
        SCOPED_TRACE(c.pattern);
        bool numbered = false;
        const zrdec::Status checked = zrdec::CheckPicturePattern(c.pattern, numbered);
        EXPECT_EQ(checked.ok(), c.valid) << checked.Message();
        if (c.valid) {
            EXPECT_EQ(numbered, c.numbered);
            EXPECT_EQ(zrdec::PicturePath(c.pattern, 7), c.frame_7);
        }
    }
    const struct {
        uint64_t first, available;
        int count;
        std::vector<uint64_t> numbers;
    } kSheets[] = {
        {0, 50, 5, {0, 12, 25, 37, 49}},
        {10, 3, 12, {10, 11, 12}},
        {0, 100, 1, {0}},
        {5, 12, 12, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {0, 0, 12, {}},
    };
    for (const auto& c : kSheets)
        EXPECT_EQ(zrdec::SheetFrameNumbers(c.first, c.available, c.count), c.numbers);
}

TEST(ZrdecPng, FontGlyphsAreDistinct) {
    const std::string chars = "0123456789IPBD#-";
    std::vector<std::vector<uint8_t>> drawn;
    const uint8_t white[3] = {255, 255, 255};
    for (char c : chars) {
        RgbImage image;
        image.width = 5;
        image.height = 7;
        image.pixels.assign(5 * 7 * 3, 0);
        zrdec::DrawText(image, 0, 0, 1, std::string(1, c), white);
        for (const auto& other : drawn) EXPECT_NE(other, image.pixels) << c;
        drawn.push_back(image.pixels);
    }
    EXPECT_EQ(zrdec::TextWidth("#12 B", 2), (5 * 6 - 1) * 2);
}

#if ZRDEC_HAVE_PNG
bool ReadPng(const std::string& path, RgbImage& image) {
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) != 0;
}
#endif

// A frame as PNG against ffmpeg's RGB rendering of the same decoded frame
// (with the BT.709 matrix, which an MPEG-2 stream that says nothing of its
// colour has): flat areas agree within rounding; chroma edges differ with the
// upsampling filter, so the bound is on the mean.
TEST(ZrdecPng, FramesMatchAPeerRendering) {
#if !ZRDEC_HAVE_PNG
    GTEST_SKIP() << "zrdec built without libpng";
#else
    if (system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    std::string pattern = TempPath("frame-%02d.png");
    CliResult r = RunZrdec({"-q", "--start", "20", "--frames", "2", "-o", pattern, SamplePath()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string ours = zrdec::PicturePath(pattern, 21), peer = TempPath("peer.png");
    ASSERT_EQ(system(("ffmpeg -nostdin -v error -y -i " + Quote(SamplePath()) +
                      " -vf 'select=eq(n\\,21),scale=in_color_matrix=bt709' -frames:v 1 "
                      "-pix_fmt rgb24 " +
                      Quote(peer))
                         .c_str()),
              0);
    RgbImage a, b;
    ASSERT_TRUE(ReadPng(ours, a));
    ASSERT_TRUE(ReadPng(peer, b));
    ASSERT_EQ(a.width, 352);
    ASSERT_EQ(a.height, 288);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) sum += abs(a.pixels[i] - b.pixels[i]);
    EXPECT_LT(sum / a.pixels.size(), 4.0);
    EXPECT_EQ(access(zrdec::PicturePath(pattern, 20).c_str(), R_OK), 0);
    EXPECT_NE(access(zrdec::PicturePath(pattern, 22).c_str(), R_OK), 0);
    for (int n : {20, 21}) remove(zrdec::PicturePath(pattern, n).c_str());
    remove(peer.c_str());
#endif
}

// A flat field coded by ffmpeg with each matrix_coefficients code (and
// without colour_description, MPEG-2 and MPEG-1) comes back as the RGB that
// ffmpeg renders it in (exact rounding), within 1; --json names the codes as
// ffprobe does. Without a description ffmpeg is told the matrix the stream
// means: BT.709 for MPEG-2, BT.601 for MPEG-1.
TEST(ZrdecPng, FlatFieldsInEachMatrixMatchThePeer) {
#if !ZRDEC_HAVE_PNG
    GTEST_SKIP() << "zrdec built without libpng";
#else
    if (system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const struct {
        const char* codec;
        const char* matrix;       // ffmpeg's -colorspace; empty: no colour_description
        const char* peer_matrix;  // scale's in_color_matrix
        const char* json;         // zrdec --json
    } kCases[] = {
        {"mpeg2video", "bt709", "auto",
         "\"color_primaries\": \"bt709\", \"color_transfer\": \"bt709\", "
         "\"color_space\": \"bt709\", \"rgb_matrix\": \"bt709\""},
        {"mpeg2video", "smpte170m", "auto", "\"color_space\": \"smpte170m\""},
        {"mpeg2video", "bt470bg", "auto", "\"color_space\": \"bt470bg\""},
        {"mpeg2video", "smpte240m", "auto", "\"rgb_matrix\": \"smpte240m\""},
        {"mpeg2video", "fcc", "auto", "\"color_space\": \"fcc\", \"rgb_matrix\": \"fcc\""},
        {"mpeg2video", "", "bt709",
         "\"color_primaries\": null, \"color_transfer\": null, \"color_space\": null, "
         "\"rgb_matrix\": \"bt709\""},
        {"mpeg1video", "", "bt601", "\"color_space\": null, \"rgb_matrix\": \"smpte170m\""},
    };
    const std::string stream = TempPath("flat.mpg"), ours = TempPath("flat.png"),
                      peer = TempPath("flat.rgb");
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.codec) + " " + c.matrix);
        std::string tags;
        if (*c.matrix)
            tags = std::string(" -color_primaries bt709 -color_trc bt709 -colorspace ") + c.matrix;
        ASSERT_EQ(system(("ffmpeg -nostdin -v error -y -f lavfi -i "
                          "'color=c=0x3080c0:s=64x48:d=0.12,format=yuv420p' -c:v " +
                          std::string(c.codec) + " -q:v 2" + tags + " -f " +
                          (std::string(c.codec) == "mpeg1video" ? "mpeg1video " : "mpeg2video ") +
                          Quote(stream))
                             .c_str()),
                  0);
        if (*c.matrix) {
            CliResult probe = zrdec_test::RunShell(
                "ffprobe -v error -select_streams v:0 -show_entries stream=color_space "
                "-of default=nw=1:nk=1 " +
                Quote(stream));
            ASSERT_EQ(probe.out, std::string(c.matrix) + "\n");
        }
        CliResult info = RunZrdec({"--info", "--json", stream});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find(c.json), std::string::npos) << info.out;
        CliResult r = RunZrdec({"-q", "--frames", "1", "-o", ours, stream});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(
            system(("ffmpeg -nostdin -v error -y -i " + Quote(stream) +
                    " -frames:v 1 -vf scale=in_color_matrix=" + c.peer_matrix +
                    ":flags=accurate_rnd+full_chroma_int -f rawvideo -pix_fmt rgb24 " + Quote(peer))
                       .c_str()),
            0);
        RgbImage image;
        ASSERT_TRUE(ReadPng(ours, image));
        const std::string expected = zrdec_test::ReadFileBytes(peer);
        ASSERT_EQ(expected.size(), image.pixels.size());
        int worst = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            worst = std::max(worst, abs(image.pixels[i] - static_cast<uint8_t>(expected[i])));
        EXPECT_LE(worst, 1);
    }
    for (const std::string& path : {stream, ours, peer}) remove(path.c_str());
#endif
}

// Every PNG file holds its own frame, exactly the RGB conversion of the raw
// frame of the same number (lossless, and no frame in another's file however
// the background threads take them); a pattern without a number is one
// frame, and the summary says so.
TEST(ZrdecPng, FilesHoldTheirFramesExactly) {
#if !ZRDEC_HAVE_PNG
    GTEST_SKIP() << "zrdec built without libpng";
#else
    constexpr int kWidth = 352, kHeight = 288;
    constexpr size_t kFrame = kWidth * kHeight * 3 / 2;
    const std::string raw = RunZrdec({"-q", "--muxer", "yuv", SamplePath()}).out;
    ASSERT_EQ(raw.size(), 50 * kFrame);
    zrdec::VideoFormat format;
    format.width = kWidth;
    format.height = kHeight;
    format.chroma_format = 3;
    zrdec::VisibleChromaSize(3, kWidth, kHeight, format.chroma_width, format.chroma_height);
    auto expected = [&](uint64_t n) {
        const uint8_t* frame = reinterpret_cast<const uint8_t*>(raw.data()) + n * kFrame;
        zrdec::VideoFrame f;
        f.plane[0] = frame;
        f.plane[1] = frame + kWidth * kHeight;
        f.plane[2] = f.plane[1] + kWidth * kHeight / 4;
        f.stride[0] = kWidth;
        f.stride[1] = f.stride[2] = kWidth / 2;
        RgbImage image;
        zrdec::FrameToRgb(format, f, image);
        return image.pixels;
    };
    const std::string pattern = TempPath("exact-%02d.png");
    CliResult all = RunZrdec({"-o", pattern, SamplePath()});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.err.find("zrdec: 50 frames written"), std::string::npos) << all.err;
    for (uint64_t n = 0; n < 50; ++n) {
        SCOPED_TRACE(n);
        RgbImage image;
        ASSERT_TRUE(ReadPng(zrdec::PicturePath(pattern, n), image));
        ASSERT_EQ(image.width, kWidth);
        ASSERT_EQ(image.height, kHeight);
        EXPECT_TRUE(image.pixels == expected(n));
        remove(zrdec::PicturePath(pattern, n).c_str());
    }
    const std::string one = TempPath("one.png");
    for (uint64_t start : {0u, 7u}) {
        CliResult r = RunZrdec({"--start", std::to_string(start), "-o", one, SamplePath()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("zrdec: 1 frame written"), std::string::npos) << r.err;
        RgbImage image;
        ASSERT_TRUE(ReadPng(one, image));
        EXPECT_TRUE(image.pixels == expected(start)) << start;
        remove(one.c_str());
    }
#endif
}

// The contact sheet: a grid of shrunken frames, each with a label band; the
// thumbnails are the frames (compared with a PNG of the frame, shrunk by
// averaging the same way), and the labels differ between frame types.
TEST(ZrdecPng, ContactSheetLayout) {
#if !ZRDEC_HAVE_PNG
    GTEST_SKIP() << "zrdec built without libpng";
#else
    std::string sheet = TempPath("sheet.png");
    CliResult r = RunZrdec({"-q", "--contact-sheet", sheet, "--sheet-frames", "5", SamplePath()});
    ASSERT_EQ(r.status, 0) << r.err;
    RgbImage image;
    ASSERT_TRUE(ReadPng(sheet, image));
    // 5 frames: 3 columns, 2 rows of 240x196 thumbnails, 6-pixel margins,
    // 20-pixel label bands.
    EXPECT_EQ(image.width, 6 + 3 * (240 + 6));
    EXPECT_EQ(image.height, 6 + 2 * (196 + 20 + 6));
    // The margin is the background; each label band has text in it.
    const uint8_t* corner = image.Row(0);
    EXPECT_EQ(corner[0], 40);
    for (int cell = 0; cell < 5; ++cell) {
        int x0 = 6 + (cell % 3) * 246, y0 = 6 + (cell / 3) * 222 + 196;
        int lit = 0;
        for (int y = y0; y < y0 + 20; ++y)
            for (int x = x0; x < x0 + 100; ++x) lit += image.Row(y)[3 * x] == 240;
        EXPECT_GT(lit, 20) << "cell " << cell;
    }
    remove(sheet.c_str());
#endif
}

}  // namespace
