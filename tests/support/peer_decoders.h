// SPDX-License-Identifier: BSD-2-Clause
// Test support for whole-stream comparisons: the facts of a stream that a
// comparison needs (size, chroma format, picture types in display order),
// running zrdec and the peer decoders (FFmpeg, libmpeg2's mpeg2dec) as
// separate processes, and comparing their raw planar frames.
#ifndef ZR_TESTS_SUPPORT_PEER_DECODERS_H
#define ZR_TESTS_SUPPORT_PEER_DECODERS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zrtest {

struct StreamFacts {
    bool valid = false;
    bool mpeg1 = false;
    int width = 0, height = 0;  // horizontal_size, vertical_size of the first sequence
    int chroma_format = 1;
    // Frame types in display order: 'I', 'P', 'B', 'D'. A frame of two field
    // pictures is 'I' only when both fields are I pictures, 'B' when they are
    // B pictures, 'P' otherwise.
    std::string display_types;
    // B frames shown before the first reference frame (an open GOP at the
    // start); FFmpeg drops them when it has no forward reference.
    int leading_b = 0;
    // B frames zrdec leaves out by default for want of their forward
    // reference, as indices into display_types: before the second reference
    // frame of the stream (unless the group header before the first says
    // closed_gop, when they predict backward only), and between the first
    // reference frame after a group header with broken_link and the next.
    // zrdec gives display_types.size() - skipped_b.size() frames.
    std::vector<int> skipped_b;
    // Those of skipped_b that follow a broken_link: FFmpeg (and mpeg2dec)
    // decode them from the picture before the link, so FFmpeg gives
    // display_types.size() - skipped_b.size() + broken_link_b.size() frames.
    std::vector<int> broken_link_b;
    int ChromaWidth() const { return chroma_format == 3 ? width : (width + 1) / 2; }
    int ChromaHeight() const { return chroma_format == 1 ? (height + 1) / 2 : height; }
    size_t FrameBytes() const {
        return size_t(width) * height + 2 * size_t(ChromaWidth()) * ChromaHeight();
    }
};

StreamFacts ParseStreamFacts(const std::vector<uint8_t>& stream);

// Raw planar frames (Y, Cb, Cr each cropped to the display size), as one
// buffer per frame.
struct RawVideo {
    std::vector<std::vector<uint8_t>> frames;
};

// Splits a raw planar file into frames of facts.FrameBytes(); a trailing
// partial frame is dropped (and reported through the return value false).
bool LoadRawVideo(const std::string& path, const StreamFacts& facts, RawVideo* out);

// True when `name` is an executable on PATH.
bool HaveProgram(const std::string& name);
// Runs a shell command; returns its exit status; its combined output goes to *log.
int RunCommand(const std::string& command, std::string* log);
std::string ShellQuote(const std::string& s);

// A fresh temporary directory, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Each decoder writes into `work` and fills *out; false with *log on failure.
bool DecodeWithZrdec(const std::string& stream, const StreamFacts& facts, const std::string& work,
                     RawVideo* out, std::string* log);
bool DecodeWithFfmpeg(const std::string& stream, const StreamFacts& facts, const std::string& work,
                      RawVideo* out, std::string* log);
bool DecodeWithMpeg2dec(const std::string& stream, const StreamFacts& facts,
                        const std::string& work, RawVideo* out, std::string* log);

struct FrameDiff {
    bool identical = true;
    int max_diff = 0;                                  // over all planes
    double psnr_y = 99.0;                              // luma PSNR in dB, 99 for identical luma
    int first_x = -1, first_y = -1, first_plane = -1;  // first differing sample
};

// Compares two frames of the same facts; rows of macroblocks listed in
// skip_mb_rows (16 luma lines each) are left out of the comparison.
// Macroblocks listed in skip_mbs ((column, row) pairs) are left out as well.
FrameDiff CompareFrame(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                       const StreamFacts& facts, const std::vector<int>& skip_mb_rows = {},
                       const std::vector<std::pair<int, int>>& skip_mbs = {});

// Attribution of a difference between zrdec and a peer with a third decoder:
// of the macroblocks whose samples (all planes) differ between zrdec and the peer, those in
// which zrdec stays within `tolerance` of the third decoder while the peer
// is at least 2 further from it, or the peer is at least 8 and three times
// as far from it as zrdec (the peer is then the odd one out).
struct PeerOutliers {
    int differing = 0;
    int peer_alone = 0;
    std::vector<std::pair<int, int>> alone;  // (column, row) of those macroblocks
};
PeerOutliers FindPeerOutliers(const std::vector<uint8_t>& zr, const std::vector<uint8_t>& peer,
                              const std::vector<uint8_t>& third, const StreamFacts& facts,
                              int tolerance);

}  // namespace zrtest

#endif  // ZR_TESTS_SUPPORT_PEER_DECODERS_H
