// SPDX-License-Identifier: BSD-2-Clause
// zrdec on streams whose B pictures lack their forward reference: the
// leading B pictures of an open GOP at the start of a stream, and those
// after a group header with broken_link. They are left out, with one
// warning and a count in the summary; --keep-broken-b writes them. After the
// I picture of a closed GOP, B pictures predict backward only and stay.
// When FFmpeg is installed its frames are compared: it drops the leading B
// frames of an open GOP too, keeps those of a closed GOP, and ignores
// broken_link (it decodes those B frames from the picture before the link).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/bitstream_writer.h"
#include "support/peer_decoders.h"
#include "support/stream_catalog.h"
#include "support/writer_streams.h"
#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::CliResult;
using zrdec_test::RunZrdec;
using zrdec_test::TempPath;

constexpr int kWidth = 64, kHeight = 48;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3 / 2;

// One coded picture of a stream of flat pictures. I and P pictures are made
// of intra macroblocks of one value (every sample of every plane); B
// pictures predict every macroblock with zero vectors and no residual, from
// both references (their rounded average) or the backward one alone (a
// copy). So each frame is flat at a value known in advance, and a B frame
// predicted from a missing reference is far from it.
struct CodedPicture {
    char type;  // 'I', 'P', 'B'
    int temporal_reference;
    int value = 0;               // I and P
    bool backward_only = false;  // B
    char group = 0;  // a group header before it: 'o' open, 'c' closed_gop, 'b' broken_link
};

std::string FlatStream(const std::vector<CodedPicture>& pictures) {
    zrtest::SequenceSpec sequence;
    sequence.horizontal_size = kWidth;
    sequence.vertical_size = kHeight;
    zrtest::MpegWriter w(sequence);
    w.SequenceHeader();
    for (const CodedPicture& p : pictures) {
        if (p.group) w.GroupOfPictures(p.group == 'c', p.group == 'b');
        zrtest::PictureSpec spec;
        spec.picture_coding_type = p.type == 'I'   ? zrtest::kIPicture
                                   : p.type == 'P' ? zrtest::kPPicture
                                                   : zrtest::kBPicture;
        spec.temporal_reference = p.temporal_reference;
        if (p.type != 'I') spec.f_code[0][0] = spec.f_code[0][1] = 1;
        if (p.type == 'B') spec.f_code[1][0] = spec.f_code[1][1] = 1;
        w.Picture(spec);
        for (int y = 0; y < w.MbHeight(); ++y) {
            w.Slice(y, 8);
            for (int x = 0; x < w.MbWidth(); ++x) {
                zrtest::MacroblockSpec mb;
                if (p.type == 'B') {
                    mb.kind = zrtest::MacroblockKind::kMotion;
                    mb.motion.forward = !p.backward_only;
                    mb.motion.backward = true;
                } else {
                    for (int b = 0; b < w.BlockCount(); ++b)
                        mb.blocks.push_back(zrtest::FlatIntraBlock(p.value, 0));
                }
                w.Macroblock(mb);
            }
        }
        w.EndPicture();
    }
    w.SequenceEnd();
    return std::string(w.Bytes().begin(), w.Bytes().end());
}

std::vector<std::string> SplitFrames(const std::string& raw, size_t frame_bytes) {
    std::vector<std::string> frames;
    for (size_t at = 0; at + frame_bytes <= raw.size(); at += frame_bytes)
        frames.push_back(raw.substr(at, frame_bytes));
    EXPECT_EQ(raw.size() % frame_bytes, 0u);
    return frames;
}

// zrdec's raw frames of `path`.
std::vector<std::string> Decode(const std::string& path, size_t frame_bytes,
                                std::vector<std::string> options = {}) {
    const std::string out = TempPath("open_gop.yuv");
    remove(out.c_str());
    options.insert(options.end(), {"-q", "-o", out, path});
    CliResult r = RunZrdec(options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> frames = SplitFrames(zrdec_test::ReadFileBytes(out), frame_bytes);
    remove(out.c_str());
    return frames;
}

// FFmpeg's raw 4:2:0 frames of `path`; false when it is not installed.
bool DecodeWithFfmpeg(const std::string& path, size_t frame_bytes,
                      std::vector<std::string>& frames) {
    CliResult r = zrdec_test::RunShell("ffmpeg -nostdin -v error -threads 1 -f mpegvideo -i " +
                                       zrdec_test::Quote(path) +
                                       " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
    if (r.status == 127 || r.err.find("not found") != std::string::npos) return false;
    EXPECT_EQ(r.status, 0) << r.err;
    frames = SplitFrames(r.out, frame_bytes);
    return true;
}

// Largest difference of any sample from `value`.
int FlatDistance(const std::string& frame, int value) {
    int worst = 0;
    for (char c : frame) worst = std::max(worst, abs(static_cast<uint8_t>(c) - value));
    return worst;
}

int LargestDifference(const std::string& a, const std::string& b) {
    int worst = a.size() == b.size() ? 0 : 255;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i])));
    return worst;
}

// Full-sample predictions are exact; the margin leaves room for kernels in
// change, far below what a missing reference does (tens of levels).
constexpr int kMargin = 2;

struct FlatCase {
    const char* name;
    std::vector<CodedPicture> coded;
    std::vector<int> frames;  // each frame's value, display order, by default
    int skipped;              // B frames left out by default
    size_t kept_frames;       // frames with --keep-broken-b
    // FFmpeg ignores broken_link: its frames are those of --keep-broken-b.
    bool ffmpeg_keeps = false;
};

const FlatCase kFlatCases[] = {
    // clang-format off
    {"open GOP at the start",
     {{'I', 2, 100, false, 'o'}, {'B', 0}, {'B', 1}, {'P', 5, 180}, {'B', 3}, {'B', 4}},
     {100, 140, 140, 180},
     2,
     6},
    {"closed GOP: leading B pictures predict backward only",
     {{'I', 2, 100, false, 'c'}, {'B', 0, 0, true}, {'B', 1, 0, true}, {'P', 5, 180}, {'B', 3},
      {'B', 4}},
     {100, 100, 100, 140, 140, 180},
     0,
     6},
    // The B pictures after the second I have the first group's P before
    // them, but broken_link says it is not the picture they were coded from.
    {"broken link in mid-stream",
     {{'I', 0, 60, false, 'c'}, {'P', 3, 200}, {'B', 1}, {'B', 2}, {'I', 2, 100, false, 'b'},
      {'B', 0}, {'B', 1}, {'P', 5, 180}, {'B', 3}, {'B', 4}},
     {60, 130, 130, 200, 100, 140, 140, 180},
     2,
     10,
     true},
    {"open GOP in mid-stream",
     {{'I', 0, 60, false, 'c'}, {'P', 3, 200}, {'B', 1}, {'B', 2}, {'I', 2, 100, false, 'o'},
      {'B', 0}, {'B', 1}, {'P', 5, 180}, {'B', 3}, {'B', 4}},
     {60, 130, 130, 200, 150, 150, 100, 140, 140, 180},
     0,
     10},
    // clang-format on
};

TEST(ZrdecOpenGop, FlatStreamsKeepTheFramesTheyCanDecode) {
    const std::string path = TempPath("flat_gop.m2v");
    for (const FlatCase& c : kFlatCases) {
        SCOPED_TRACE(c.name);
        zrdec_test::WriteFileBytes(path, FlatStream(c.coded));
        const std::vector<std::string> frames = Decode(path, kFrameBytes);
        ASSERT_EQ(frames.size(), c.frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_LE(FlatDistance(frames[i], c.frames[i]), kMargin) << "frame " << i;
        const std::vector<std::string> kept = Decode(path, kFrameBytes, {"--keep-broken-b"});
        EXPECT_EQ(kept.size(), c.kept_frames);

        CliResult r = RunZrdec({path});
        EXPECT_EQ(r.status, 0) << r.err;
        const bool warned = r.err.find("without a forward reference") != std::string::npos;
        EXPECT_EQ(warned, c.skipped > 0) << r.err;
        if (c.skipped) {
            EXPECT_NE(r.err.find("; " + std::to_string(c.skipped) + " B frames skipped)"),
                      std::string::npos)
                << r.err;
        }

        // The stream facts the peer comparison goes by say the same.
        const std::string bytes = zrdec_test::ReadFileBytes(path);
        const zrtest::StreamFacts facts =
            zrtest::ParseStreamFacts(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        EXPECT_EQ(facts.display_types.size(), c.kept_frames);
        EXPECT_EQ(facts.skipped_b.size(), size_t(c.skipped));
        EXPECT_EQ(facts.broken_link_b.size(), c.ffmpeg_keeps ? size_t(c.skipped) : 0u);
        for (int at : facts.skipped_b) EXPECT_EQ(facts.display_types[size_t(at)], 'B');
        // FFmpeg drops the leading B frames of an open GOP and keeps the
        // backward-only ones of a closed GOP.
        std::vector<std::string> peer;
        if (DecodeWithFfmpeg(path, kFrameBytes, peer)) {
            const std::vector<std::string>& ours = c.ffmpeg_keeps ? kept : frames;
            EXPECT_EQ(peer.size(), ours.size());
            for (size_t i = 0; i < ours.size() && i < peer.size(); ++i)
                EXPECT_LE(LargestDifference(ours[i], peer[i]), kMargin) << "frame " << i;
        }
    }
    remove(path.c_str());
}

const zrtest::WriterStream& OpenGopStream() {
    static const std::vector<zrtest::WriterStream> all = zrtest::MakeWriterStreams();
    for (const zrtest::WriterStream& ws : all) {
        if (ws.name == "w-open-gop.m2v") return ws;
    }
    ADD_FAILURE() << "the writer makes no w-open-gop.m2v";
    return all.front();
}

// The writer's open-GOP stream (coded I B B P B B, random motion): the two
// leading B frames go, the rest are the frames --keep-broken-b gives after
// them, and they are FFmpeg's.
TEST(ZrdecOpenGop, WriterStreamDecodesToFfmpegsFrames) {
    const zrtest::WriterStream& ws = OpenGopStream();
    ASSERT_TRUE(ws.open_gop);
    const std::string path = TempPath("w-open-gop.m2v");
    zrdec_test::WriteFileBytes(path, std::string(ws.bytes.begin(), ws.bytes.end()));
    const size_t frame_bytes = size_t(ws.horizontal_size) * ws.vertical_size * 3 / 2;
    const std::vector<std::string> frames = Decode(path, frame_bytes);
    const std::vector<std::string> kept = Decode(path, frame_bytes, {"--keep-broken-b"});
    ASSERT_EQ(frames.size(), 4u);
    ASSERT_EQ(kept.size(), 6u);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(frames[i] == kept[i + 2]) << "frame " << i;
    std::vector<std::string> peer;
    if (DecodeWithFfmpeg(path, frame_bytes, peer)) {
        ASSERT_EQ(peer.size(), frames.size());
        // Within the peer comparison's bound for predicted frames; the
        // frames predicted from black differ by far more.
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_LE(LargestDifference(frames[i], peer[i]), 12) << "frame " << i;
        EXPECT_GT(LargestDifference(kept[0], peer[0]), 12);
    }
    remove(path.c_str());
}

// On every stream of the whole-stream tests, zrdec's frame count is the
// stream's frames less the B frames the stream facts say it leaves out; the
// peer comparison expects that count.
TEST(ZrdecOpenGop, StreamFactsGiveZrdecsFrameCount) {
    size_t streams = 0, with_skips = 0;
    for (const zrtest::CatalogStream& s : zrtest::AllTestStreams()) {
        SCOPED_TRACE(s.ref);
        const std::string bytes = zrdec_test::ReadFileBytes(s.path);
        const zrtest::StreamFacts facts =
            zrtest::ParseStreamFacts(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        CliResult r = RunZrdec({"--info", s.path});
        ASSERT_EQ(r.status, 0) << r.err;
        auto f = zrdec_test::InfoFields(r.out);
        EXPECT_EQ(f["frames"], std::to_string(facts.display_types.size() - facts.skipped_b.size()));
        EXPECT_EQ(f["skipped_b_frames"], std::to_string(facts.skipped_b.size()));
        ++streams;
        with_skips += !facts.skipped_b.empty();
    }
    printf("[ open GOP ] %zu streams, %zu with B frames left out\n", streams, with_skips);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// One warning naming the file and the count, at the end, also with -q
// (which silences only the summary); none with --keep-broken-b. --info keeps
// the stream's picture counts and says how many frames go. --start and
// --frames count the frames that are written.
TEST(ZrdecOpenGop, WarningSummaryInfoAndFrameNumbers) {
    const std::string path = TempPath("broken_link.m2v");
    zrdec_test::WriteFileBytes(path, FlatStream(kFlatCases[2].coded));  // broken link
    const std::string warning = "zrdec: warning: " + path +
                                ": skipped 2 B frames without a forward reference (open GOP "
                                "or broken link); --keep-broken-b writes them\n";

    CliResult plain = RunZrdec({path});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(Count(plain.err, "warning"), 1u) << plain.err;
    EXPECT_NE(plain.err.find(warning), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("zrdec: 8 frames written of 8 frames decoded (I 2, P 2, B 6 "
                             "pictures; 2 B frames skipped), "),
              std::string::npos)
        << plain.err;
    CliResult quiet = RunZrdec({"-q", path});
    EXPECT_EQ(quiet.err, warning);
    CliResult kept = RunZrdec({"--keep-broken-b", path});
    EXPECT_EQ(kept.err.find("skipped"), std::string::npos) << kept.err;
    EXPECT_NE(kept.err.find("zrdec: 10 frames written of 10 frames decoded (I 2, P 2, B 6 "
                            "pictures), "),
              std::string::npos)
        << kept.err;

    const struct {
        std::vector<std::string> options;
        const char* frames;
        const char* skipped;
    } kInfo[] = {{{}, "8", "2"}, {{"--keep-broken-b"}, "10", "0"}};
    for (const auto& c : kInfo) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--info", path});
        CliResult r = RunZrdec(args);
        ASSERT_EQ(r.status, 0) << r.err;
        auto f = zrdec_test::InfoFields(r.out);
        EXPECT_EQ(f["pictures"], "10");
        EXPECT_EQ(f["picture_types"], "I 2 P 2 B 6 D 0");
        EXPECT_EQ(f["frames"], c.frames);
        EXPECT_EQ(f["skipped_b_frames"], c.skipped);
    }

    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "left out");
        std::vector<std::string> keep_option;
        if (keep) keep_option.push_back("--keep-broken-b");
        const std::vector<std::string> all = Decode(path, kFrameBytes, keep_option);
        std::vector<std::string> options = keep_option;
        options.insert(options.end(), {"--start", "3", "--frames", "4"});
        const std::vector<std::string> part = Decode(path, kFrameBytes, options);
        ASSERT_EQ(all.size(), keep ? 10u : 8u);
        ASSERT_EQ(part.size(), 4u);
        for (size_t i = 0; i < part.size(); ++i)
            EXPECT_TRUE(part[i] == all[3 + i]) << "frame " << 3 + i;
    }
    CliResult past = RunZrdec({"-q", "--start", "8", "-o", TempPath("past.yuv"), path});
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("(the stream has 8)"), std::string::npos) << past.err;
    remove(TempPath("past.yuv").c_str());
    remove(path.c_str());
}

}  // namespace
