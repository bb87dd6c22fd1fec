// SPDX-License-Identifier: BSD-2-Clause
// The bitstream writer's streams mean what the writer intends: peer decoders
// (FFmpeg; mpeg2dec for D pictures and for saturating coefficients, which
// FFmpeg does not saturate) decode them to the writer's intended pictures,
// without errors except in the deliberately damaged slice. This checks the
// writer's own code tables and syntax independently of zrdec.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/bitstream_writer.h"
#include "support/peer_decoders.h"
#include "support/stream_catalog.h"

namespace zrtest {
namespace {

TEST(BitstreamWriter, EveryTableHasItsRunLevelPairs) {
    // 111 run/level pairs in each of Tables B-14 and B-15; run 0 reaches
    // level 40, run 1 level 18, and run 31 exists only with level 1.
    for (bool table_one : {false, true}) {
        auto pairs = CodedRunLevelPairs(table_one);
        EXPECT_EQ(pairs.size(), 111u) << "table " << table_one;
        int max_level[32] = {};
        for (auto [run, level] : pairs) max_level[run] = std::max(max_level[run], level);
        EXPECT_EQ(max_level[0], 40);
        EXPECT_EQ(max_level[1], 18);
        EXPECT_EQ(max_level[31], 1);
    }
}

TEST(BitstreamWriter, BitsAreWrittenMsbFirstAndStartCodesAligned) {
    BitWriter w;
    w.PutCode("101");
    w.StartCode(0xB3);
    w.Put(0x3, 2);
    const std::vector<uint8_t> expected = {0xA0, 0x00, 0x00, 0x01, 0xB3, 0xC0};
    EXPECT_EQ(w.Bytes(), expected);
}

bool CiRequiresPeers() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

class WriterStreamPeers : public ::testing::TestWithParam<CatalogStream> {};

TEST_P(WriterStreamPeers, PeerDecodesTheIntendedPictures) {
    const CatalogStream& s = GetParam();
    const WriterStream& ws = *s.writer;
    const bool use_mpeg2dec = ws.d_pictures || ws.saturates;
    const char* peer = use_mpeg2dec ? "mpeg2dec" : "ffmpeg";
    if (!HaveProgram(peer)) {
        if (CiRequiresPeers()) FAIL() << peer << " is not installed (required when CI=true)";
        GTEST_SKIP() << peer << " is not installed: cannot check " << s.ref;
    }
    StreamFacts facts = ParseStreamFacts(ws.bytes);
    ASSERT_TRUE(facts.valid);
    TempDir work;
    RawVideo video;
    std::string log;
    const std::string input = s.peer_path.empty() ? s.path : s.peer_path;
    const bool ok = use_mpeg2dec ? DecodeWithMpeg2dec(input, facts, work.Path(), &video, &log)
                                 : DecodeWithFfmpeg(input, facts, work.Path(), &video, &log);
    ASSERT_TRUE(ok) << s.ref << ": " << log;
    if (!use_mpeg2dec && ws.damaged_mb_rows.empty()) {
        EXPECT_EQ(log, "") << s.ref << ": ffmpeg reported errors";
    }
    if (ws.intended.empty()) {  // motion-compensated: the writer does not model the pictures
        // FFmpeg leaves out the leading B frames of an open GOP.
        EXPECT_EQ(video.frames.size(),
                  facts.display_types.size() - size_t(ws.open_gop ? facts.leading_b : 0))
            << s.ref;
        return;
    }
    ASSERT_EQ(video.frames.size(), ws.intended.size()) << s.ref;
    // The writer's transform is exact in double precision: the peers' differ
    // by at most 1 (IEEE 1180), except for DC-only blocks, which are exact.
    const int tolerance = ws.intended_exact ? 0 : 1;
    for (size_t i = 0; i < ws.intended.size(); ++i) {
        const Frame& fr = ws.intended[i];
        std::vector<uint8_t> intended;
        for (int p = 0; p < 3; ++p) {
            const int w = p ? facts.ChromaWidth() : facts.width,
                      h = p ? facts.ChromaHeight() : facts.height;
            const int stride = p ? fr.chroma_width : fr.width;
            for (int y = 0; y < h; ++y)
                intended.insert(intended.end(), fr.plane[p].begin() + size_t(y) * stride,
                                fr.plane[p].begin() + size_t(y) * stride + w);
        }
        FrameDiff d = CompareFrame(video.frames[i], intended, facts, ws.damaged_mb_rows);
        EXPECT_LE(d.max_diff, tolerance) << s.ref << " frame " << i << ": plane " << d.first_plane
                                         << " at (" << d.first_x << "," << d.first_y << ")";
    }
    if (!s.peer_path.empty() && !use_mpeg2dec) {
        // The syntax the decoder must ignore does change the pictures of a
        // decoder that applies it, so the stream tests something.
        RawVideo applied;
        ASSERT_TRUE(DecodeWithFfmpeg(s.path, facts, work.Path(), &applied, &log));
        ASSERT_FALSE(applied.frames.empty());
        EXPECT_FALSE(CompareFrame(applied.frames[0], video.frames[0], facts).identical) << s.ref;
    }
}

std::vector<CatalogStream> WriterStreamsOnly() {
    std::vector<CatalogStream> list;
    for (const CatalogStream& c : AllTestStreams())
        if (c.writer) list.push_back(c);
    return list;
}

INSTANTIATE_TEST_SUITE_P(Writer, WriterStreamPeers, ::testing::ValuesIn(WriterStreamsOnly()),
                         [](const ::testing::TestParamInfo<CatalogStream>& info) {
                             return TestNameOf(info.param.ref);
                         });

}  // namespace
}  // namespace zrtest
