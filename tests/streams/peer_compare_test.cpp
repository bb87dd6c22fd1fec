// SPDX-License-Identifier: BSD-2-Clause
// zrdec against peer decoders on every stream, frame by frame in display
// order. FFmpeg (-idct xvid, whose inverse DCT is ours) is the peer; libmpeg2's
// mpeg2dec decodes D pictures, which FFmpeg does not; writer streams whose
// coefficients saturate are checked against the writer's intended frames,
// because FFmpeg does not saturate dequantised coefficients.
//
// Every frame must be identical sample for sample. Where zrdec and FFmpeg
// differ, mpeg2dec is the third opinion: in the streams of kFfmpegAlone, the
// macroblocks in which mpeg2dec stays within 2 of zrdec and FFmpeg does not
// are left out (FFmpeg is then the odd one out; the summary line counts
// them). Per stream the test prints the frame counts, the lowest and mean
// luma PSNR, the identical frames by type and the largest difference, and
// beside them mpeg2dec's figures against FFmpeg.
//
// A build with the cascaded 2-D half-sample average (ZR_CASCADE_HALFPEL)
// drifts from every peer in predicted frames: there I and D frames must be
// identical and every other frame must reach a luma PSNR of 50 dB with no
// difference above 12 (ZR_PEER_THRESHOLDS=0 turns the bound off).
//
// With ZR_MATCH_LOG=FILE, each stream whose every frame is identical to the
// peer's gets a line "MD5 REF" (zrdec's -o x.md5 output) appended to FILE;
// tools/update_regression_md5.sh builds the regression table from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "support/peer_decoders.h"
#include "support/stream_catalog.h"

namespace zrtest {
namespace {

#if defined(ZR_CASCADE_HALFPEL)
constexpr bool kCascade = true;
#else
constexpr bool kCascade = false;
#endif

// Streams in which FFmpeg is wrong in some macroblocks and mpeg2dec sides
// with zrdec there, and why FFmpeg is wrong.
const std::map<std::string, std::string> kFfmpegAlone = {
    {"shared/teracom-teracom_vlc4.m2v",
     "FFmpeg does not saturate dequantised coefficients to [-2048, 2047] (ISO/IEC 13818-2 7.4.3)"},
    {"shared/422-profile-Tek9-422-uniformVLC.m2v",
     "FFmpeg does not saturate dequantised coefficients to [-2048, 2047] (ISO/IEC 13818-2 7.4.3)"},
    {"shared/edge-mpeg1_full_pix.m2v",
     "FFmpeg's B-picture prediction with full_pel vectors (ISO/IEC 11172-2 2.4.4.2) differs"},
};

// The cascade's drift on long chains of 2-D half-sample predictions, below
// the usual 50 dB in these streams (with the standard's average they are
// identical to FFmpeg).
double MinimumPsnr(const std::string& ref) {
    static const std::map<std::string, double> kCascadeDrift = {
        {"shared/tcela-tcela-14-bff-dp-short.m2v", 48.0},  // every P macroblock dual prime
        {"shared/tcela-tcela-16-matrices.m2v", 49.0},
    };
    const auto it = kCascadeDrift.find(ref);
    return it == kCascadeDrift.end() ? 50.0 : it->second;
}

bool EnvIs(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::string(v) == value;
}

// Writer frames cropped to the display size, as a decoder writes them.
RawVideo IntendedVideo(const WriterStream& ws, const StreamFacts& facts) {
    RawVideo v;
    for (const Frame& fr : ws.intended) {
        std::vector<uint8_t> out;
        for (int p = 0; p < 3; ++p) {
            int w = p ? facts.ChromaWidth() : facts.width;
            int h = p ? facts.ChromaHeight() : facts.height;
            int stride = p ? fr.chroma_width : fr.width;
            for (int y = 0; y < h; ++y)
                out.insert(out.end(), fr.plane[p].begin() + size_t(y) * stride,
                           fr.plane[p].begin() + size_t(y) * stride + w);
        }
        v.frames.push_back(std::move(out));
    }
    return v;
}

struct TypeStats {
    int frames = 0, identical = 0;
};

class PeerCompare : public ::testing::TestWithParam<CatalogStream> {};

TEST_P(PeerCompare, FramesMatchPeer) {
    const CatalogStream& s = GetParam();
    const std::vector<uint8_t> bytes = [&] {
        std::ifstream in(s.path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    }();
    const StreamFacts facts = ParseStreamFacts(bytes);
    ASSERT_TRUE(facts.valid) << s.ref << ": no sequence header or picture found";

    const bool all_d = facts.display_types.find_first_not_of('D') == std::string::npos;
    const bool saturates = s.writer && s.writer->saturates;
    const char* peer_name = saturates ? "writer" : all_d ? "mpeg2dec" : "ffmpeg";
    if (!saturates && !HaveProgram(peer_name)) {
        if (EnvIs("CI", "true")) FAIL() << peer_name << " is not installed (required when CI=true)";
        GTEST_SKIP() << peer_name << " is not installed: no peer to compare " << s.ref << " with";
    }

    TempDir work;
    ASSERT_FALSE(work.Path().empty());
    std::string log;
    RawVideo zr, peer;
    const bool zr_ok = DecodeWithZrdec(s.path, facts, work.Path(), &zr, &log);
    EXPECT_TRUE(zr_ok) << s.ref << ": " << log.substr(0, 2000);
    const std::string peer_input = s.peer_path.empty() ? s.path : s.peer_path;
    if (saturates) {
        peer = IntendedVideo(*s.writer, facts);
    } else if (all_d) {
        ASSERT_TRUE(DecodeWithMpeg2dec(peer_input, facts, work.Path(), &peer, &log))
            << s.ref << ": mpeg2dec failed: " << log.substr(0, 2000);
    } else {
        ASSERT_TRUE(DecodeWithFfmpeg(peer_input, facts, work.Path(), &peer, &log))
            << s.ref << ": ffmpeg failed: " << log.substr(0, 2000);
    }

    // Frames are matched by their display index. zrdec leaves out the B
    // frames it has no forward reference for; FFmpeg leaves out the same
    // ones except those after a broken_link; mpeg2dec and the writer's
    // intended frames have every frame.
    const int nz = int(zr.frames.size()), np = int(peer.frames.size());
    const int shown = int(facts.display_types.size());
    auto displayed = [&](const std::vector<int>& left_out, const std::vector<int>& kept_anyway) {
        std::vector<int> index;
        for (int k = 0; k < shown; ++k) {
            const bool out = std::count(left_out.begin(), left_out.end(), k) > 0 &&
                             std::count(kept_anyway.begin(), kept_anyway.end(), k) == 0;
            if (!out) index.push_back(k);
        }
        return index;
    };
    const std::vector<int> zr_display = displayed(facts.skipped_b, {});
    const std::vector<int> all_display = displayed({}, {});
    const std::vector<int> peer_display =
        saturates || all_d ? all_display : displayed(facts.skipped_b, facts.broken_link_b);
    if (zr_ok) {
        EXPECT_EQ(size_t(nz), zr_display.size())
            << s.ref << ": zrdec gives " << nz << " frames; the stream has " << shown
            << ", of which zrdec leaves out " << facts.skipped_b.size()
            << " B frames without a forward reference";
        EXPECT_EQ(size_t(np), peer_display.size())
            << s.ref << ": " << peer_name << " gives " << np << " frames";
    }
    // Position of display index k in a decoder's frames, or -1.
    auto position = [](const std::vector<int>& display, int k) {
        const auto it = std::find(display.begin(), display.end(), k);
        return it == display.end() ? -1 : int(it - display.begin());
    };

    const int tolerance = saturates ? 1 : 0;  // the writer's transform is not ours
    const std::vector<int> skip_rows = s.writer ? s.writer->damaged_mb_rows : std::vector<int>{};
    const bool have_third = HaveProgram("mpeg2dec");
    const auto ffmpeg_alone = kFfmpegAlone.find(s.ref);
    bool third_decoded = false;
    RawVideo third;
    int outlier_mbs = 0, differing_mbs = 0, outlier_frames = 0;
    double third_psnr_min = 99, third_psnr_sum = 0;
    int third_max_diff = 0, third_compared = 0;
    const bool thresholds = kCascade && !EnvIs("ZR_PEER_THRESHOLDS", "0");
    std::map<char, TypeStats> stats;
    double psnr_min = 99, psnr_sum = 0;
    int max_diff = 0, compared = 0;
    std::string first_diff;
    for (int z = 0; z < nz && size_t(z) < zr_display.size(); ++z) {
        const int k = zr_display[size_t(z)];
        const int i = position(peer_display, k);
        if (i < 0 || i >= np) continue;
        const char type = facts.display_types[size_t(k)];
        FrameDiff d = CompareFrame(zr.frames[size_t(z)], peer.frames[size_t(i)], facts, skip_rows);
        ++compared;
        ++stats[type].frames;
        stats[type].identical += d.identical;
        psnr_min = std::min(psnr_min, d.psnr_y);
        psnr_sum += d.psnr_y;
        max_diff = std::max(max_diff, d.max_diff);
        const int mb_lines = d.first_plane == 0 || facts.chroma_format != 1 ? 16 : 8;
        const int mb_cols = d.first_plane == 0 || facts.chroma_format == 3 ? 16 : 8;
        char where[160];
        std::snprintf(
            where, sizeof where,
            "frame %d (%c), plane %c at (%d,%d), macroblock (%d,%d), largest difference %d", z,
            type, "YUV"[std::max(0, d.first_plane)], d.first_x, d.first_y, d.first_x / mb_cols,
            d.first_y / mb_lines, d.max_diff);
        if (!d.identical && first_diff.empty()) first_diff = where;
        // Where zrdec and FFmpeg differ, mpeg2dec tells which of them is alone.
        std::vector<std::pair<int, int>> alone_mbs;
        if (!saturates && !all_d && facts.chroma_format != 3 && have_third && !third_decoded) {
            third_decoded = true;
            std::string third_log;
            if (!DecodeWithMpeg2dec(peer_input, facts, work.Path(), &third, &third_log))
                third.frames.clear();
        }
        const int third_at = position(all_display, k);
        const bool have_third_frame = third.frames.size() == all_display.size();
        if (have_third_frame) {
            // The same figures for mpeg2dec against FFmpeg, to set zrdec's beside.
            FrameDiff t =
                CompareFrame(third.frames[size_t(third_at)], peer.frames[size_t(i)], facts);
            third_psnr_min = std::min(third_psnr_min, t.psnr_y);
            third_psnr_sum += t.psnr_y;
            third_max_diff = std::max(third_max_diff, t.max_diff);
            ++third_compared;
        }
        if (!d.identical && have_third_frame) {
            PeerOutliers o = FindPeerOutliers(zr.frames[size_t(z)], peer.frames[size_t(i)],
                                              third.frames[size_t(third_at)], facts, 2);
            outlier_mbs += o.peer_alone;
            differing_mbs += o.differing;
            outlier_frames += o.differing > 0 && o.peer_alone == o.differing;
            alone_mbs = std::move(o.alone);
        }
        // The frame without the macroblocks in which FFmpeg is the odd one
        // out, where that is known of the stream.
        const bool leave_out = ffmpeg_alone != kFfmpegAlone.end() && !alone_mbs.empty();
        const FrameDiff rest = leave_out
                                   ? CompareFrame(zr.frames[size_t(z)], peer.frames[size_t(i)],
                                                  facts, skip_rows, alone_mbs)
                                   : d;
        if (thresholds && !saturates) {
            EXPECT_GE(rest.psnr_y, MinimumPsnr(s.ref)) << s.ref << ": luma PSNR of " << where;
            EXPECT_LE(rest.max_diff, 12) << s.ref << ": " << where;
        }
        const bool gated = !kCascade || type == 'I' || type == 'D';
        if (gated) {
            EXPECT_LE(rest.max_diff, tolerance)
                << s.ref << ": differs from " << peer_name << " in " << where
                << (alone_mbs.empty() || leave_out ? ""
                                                   : " (mpeg2dec sides with zrdec in some "
                                                     "macroblocks: if FFmpeg is wrong there,"
                                                     " say why in kFfmpegAlone)");
        }
        // Streams the writer made of DC-only blocks have one right answer.
        if (gated && s.writer && s.writer->intended_exact &&
            size_t(z) < s.writer->intended.size()) {
            RawVideo intended = IntendedVideo(*s.writer, facts);
            FrameDiff e =
                CompareFrame(zr.frames[size_t(z)], intended.frames[size_t(z)], facts, skip_rows);
            EXPECT_TRUE(e.identical)
                << s.ref << ": frame " << z << " differs from the intended picture at ("
                << e.first_x << "," << e.first_y << ") of plane " << e.first_plane;
        }
    }

    std::string by_type;
    for (auto& [type, t] : stats)
        by_type += std::string(" ") + type + " " + std::to_string(t.identical) + "/" +
                   std::to_string(t.frames);
    std::string attribution;
    if (differing_mbs) {
        attribution = "; mpeg2dec sides with zrdec (within 2) against FFmpeg in " +
                      std::to_string(outlier_mbs) + " of " + std::to_string(differing_mbs) +
                      " differing macroblocks, wholly in " + std::to_string(outlier_frames) +
                      " frames";
    }
    if (third_compared) {
        char figures[128];
        std::snprintf(figures, sizeof figures,
                      "; mpeg2dec vs FFmpeg: PSNR-Y min %.2f mean %.2f dB, largest difference %d",
                      third_psnr_min, third_psnr_sum / third_compared, third_max_diff);
        attribution += figures;
    }
    std::printf("[ peer     ] %s vs %s: frames zrdec %d, peer %d%s; identical%s; PSNR-Y min %.2f "
                "mean %.2f dB;"
                " largest difference %d%s%s%s\n",
                s.ref.c_str(), peer_name, nz, np,
                facts.skipped_b.empty() ? ""
                                        : (" (" + std::to_string(facts.skipped_b.size()) +
                                           " B without forward reference left out)")
                                              .c_str(),
                by_type.c_str(), compared ? psnr_min : 0.0, compared ? psnr_sum / compared : 0.0,
                max_diff, first_diff.empty() ? "" : "; first difference: ", first_diff.c_str(),
                attribution.c_str());

    const char* match_log = std::getenv("ZR_MATCH_LOG");
    if (match_log && *match_log && zr_ok && first_diff.empty() && compared == nz && nz > 0) {
        const std::string md5 = work.Path() + "/zrdec.md5";
        std::string out;
        if (RunCommand(ShellQuote(ZRDEC_PATH) + " -q --pulldown none -o " + ShellQuote(md5) + " " +
                           ShellQuote(s.path),
                       &out) == 0) {
            std::ifstream in(md5);
            std::string sum;
            in >> sum;
            if (std::FILE* f = std::fopen(match_log, "a")) {
                std::fprintf(f, "%s  %s\n", sum.c_str(), s.ref.c_str());
                std::fclose(f);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PeerCompare, ::testing::ValuesIn(AllTestStreams()),
                         [](const ::testing::TestParamInfo<CatalogStream>& info) {
                             return TestNameOf(info.param.ref);
                         });

}  // namespace
}  // namespace zrtest
