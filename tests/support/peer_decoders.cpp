// SPDX-License-Identifier: BSD-2-Clause
// Stream facts, peer decoder runs and frame comparison for the stream tests.
#include "support/peer_decoders.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace zrtest {

// ---- stream facts ---------------------------------------------------------------

namespace {

// Bits of the bytes after a start code.
struct Bits {
    const uint8_t* p;
    size_t size;
    size_t bit = 0;
    uint32_t Get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            size_t byte = bit >> 3;
            v = (v << 1) | (byte < size ? (p[byte] >> (7 - (bit & 7))) & 1 : 0);
        }
        return v;
    }
};

struct CodedPicture {
    int type = 0;
    int structure = 3;
    int group = 0;  // a group header before it: 1 open, 2 closed_gop, 3 broken_link (not closed)
};

char FrameType(const CodedPicture& a, const CodedPicture* b) {
    static const char kNames[] = "?IPBD";
    if (!b) return kNames[a.type & 7 ? (a.type < 5 ? a.type : 0) : 0];
    if (a.type == 1 && b->type == 1) return 'I';
    if (a.type == 3 || b->type == 3) return 'B';
    return 'P';
}

}  // namespace

StreamFacts ParseStreamFacts(const std::vector<uint8_t>& s) {
    StreamFacts f;
    std::vector<CodedPicture> pictures;
    bool have_sequence = false;
    int group = 0;
    for (size_t i = 0; i + 4 <= s.size(); ++i) {
        if (s[i] || s[i + 1] || s[i + 2] != 1) continue;
        const uint8_t code = s[i + 3];
        Bits b{s.data() + i + 4, s.size() - i - 4};
        if (code == 0xB3 && !have_sequence) {
            f.width = int(b.Get(12));
            f.height = int(b.Get(12));
            f.mpeg1 = true;
            f.chroma_format = 1;
            have_sequence = true;
        } else if (code == 0xB5) {
            int id = int(b.Get(4));
            if (id == 1 && f.mpeg1 && pictures.empty()) {  // sequence extension
                f.mpeg1 = false;
                b.Get(8);  // profile_and_level_indication
                b.Get(1);  // progressive_sequence
                f.chroma_format = int(b.Get(2));
                f.width |= int(b.Get(2)) << 12;
                f.height |= int(b.Get(2)) << 12;
            } else if (id == 8 && !pictures.empty()) {  // picture coding extension
                b.Get(16);                              // f_codes
                b.Get(2);                               // intra_dc_precision
                pictures.back().structure = int(b.Get(2));
            }
        } else if (code == 0x00) {
            b.Get(10);  // temporal_reference
            pictures.push_back({int(b.Get(3)), 3, group});
            group = 0;
        } else if (code == 0xB8) {
            b.Get(25);  // time_code
            const int closed = int(b.Get(1));
            group = closed ? 2 : b.Get(1) ? 3 : 1;
        }
        i += 3;
    }
    // Pair field pictures into frames, then reorder as a decoder shows them:
    // a B frame at once, a reference frame when the next one arrives.
    std::string coded;
    std::vector<int> groups;  // of each coded frame's first picture
    for (size_t k = 0; k < pictures.size(); ++k) {
        groups.push_back(pictures[k].group);
        if (pictures[k].structure != 3 && k + 1 < pictures.size() &&
            pictures[k + 1].structure != 3) {
            coded += FrameType(pictures[k], &pictures[k + 1]);
            ++k;
        } else {
            coded += FrameType(pictures[k], nullptr);
        }
    }
    char held = 0;
    int references = 0;
    int b_state = 0;  // for the B frames now: 0 both references, 1 none, 2 broken link
    for (size_t k = 0; k < coded.size(); ++k) {
        const char t = coded[k];
        if (t == 'B') {
            if (b_state) f.skipped_b.push_back(int(f.display_types.size()));
            if (b_state == 2) f.broken_link_b.push_back(int(f.display_types.size()));
            f.display_types += t;
            continue;
        }
        ++references;
        b_state = groups[k] == 2 ? 0 : references < 2 ? 1 : groups[k] == 3 ? 2 : 0;
        if (held) f.display_types += held;
        held = t;
    }
    if (held) f.display_types += held;
    while (size_t(f.leading_b) < f.display_types.size() &&
           f.display_types[size_t(f.leading_b)] == 'B')
        ++f.leading_b;
    f.valid = have_sequence && f.width > 0 && f.height > 0 && !pictures.empty();
    return f;
}

// ---- processes and files ------------------------------------------------------

bool LoadRawVideo(const std::string& path, const StreamFacts& facts, RawVideo* out) {
    out->frames.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const size_t n = facts.FrameBytes();
    for (;;) {
        std::vector<uint8_t> frame(n);
        in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(n));
        size_t got = size_t(in.gcount());
        if (got == n) {
            out->frames.push_back(std::move(frame));
            continue;
        }
        return got == 0;
    }
}

std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int RunCommand(const std::string& command, std::string* log) {
    std::string full = "( " + command + " ) 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (!p) return -1;
    char buffer[4096];
    size_t n;
    std::string text;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    int status = pclose(p);
    if (log) *log = text;
    return WIFEXITED(status) ? WEXITSTATUS(status)
                             : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool HaveProgram(const std::string& name) {
    return RunCommand("command -v " + ShellQuote(name) + " >/dev/null", nullptr) == 0;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zr_streams_XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
    if (!path_.empty()) RunCommand("rm -rf " + ShellQuote(path_), nullptr);
}

bool DecodeWithZrdec(const std::string& stream, const StreamFacts& facts, const std::string& work,
                     RawVideo* out, std::string* log) {
#ifndef ZRDEC_PATH
#error "ZRDEC_PATH names the zrdec the peer comparisons run (tests/CMakeLists.txt)"
#endif
    const std::string zrdec = ZRDEC_PATH;
    const std::string yuv = work + "/zrdec.yuv";
    std::remove(yuv.c_str());
    // The coded frames, once each, as the peers write them.
    int rc = RunCommand(
        ShellQuote(zrdec) + " -q --pulldown none -o " + ShellQuote(yuv) + " " + ShellQuote(stream),
        log);
    if (rc != 0) {
        *log = "zrdec exit status " + std::to_string(rc) + ": " + *log;
        if (!LoadRawVideo(yuv, facts, out)) out->frames.clear();
        return false;
    }
    if (!LoadRawVideo(yuv, facts, out)) {
        *log = "zrdec output is not a whole number of " + std::to_string(facts.FrameBytes()) +
               "-byte frames";
        return false;
    }
    return true;
}

bool DecodeWithFfmpeg(const std::string& stream, const StreamFacts& facts, const std::string& work,
                      RawVideo* out, std::string* log) {
    const char* pix_fmt = facts.chroma_format == 3   ? "yuv444p"
                          : facts.chroma_format == 2 ? "yuv422p"
                                                     : "yuv420p";
    const std::string yuv = work + "/ffmpeg.yuv";
    // -fps_mode passthrough: one output frame per decoded frame, never a
    // duplicate for the timestamps of repeat_first_field or a frame rate.
    int rc = RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -idct xvid "
                        "-flags +bitexact -f mpegvideo -i " +
                            ShellQuote(stream) + " -fps_mode passthrough -f rawvideo -pix_fmt " +
                            pix_fmt + " -y " + ShellQuote(yuv),
                        log);
    if (rc != 0) return false;
    return LoadRawVideo(yuv, facts, out);
}

bool DecodeWithMpeg2dec(const std::string& stream, const StreamFacts& facts,
                        const std::string& work, RawVideo* out, std::string* log) {
    // -o pgmpipe: per frame a PGM of the coded width whose first two thirds
    // (4:2:0) are Y and whose rest holds, per line, a Cb line then a Cr line.
    // In 4:2:2 Y is the first half. (4:4:4 is laid out otherwise: not read.)
    const std::string pgm = work + "/mpeg2dec.pgm";
    int rc = RunCommand(
        "mpeg2dec -o pgmpipe " + ShellQuote(stream) + " 2>/dev/null > " + ShellQuote(pgm), log);
    if (rc != 0 || facts.chroma_format == 3) return false;
    std::ifstream in(pgm, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    out->frames.clear();
    size_t pos = 0;
    while (pos < data.size()) {
        int w = 0, h = 0, maxval = 0, consumed = 0;
        std::string head(reinterpret_cast<const char*>(data.data() + pos),
                         std::min<size_t>(64, data.size() - pos));
        if (std::sscanf(head.c_str(), "P5 %d %d %d%n", &w, &h, &maxval, &consumed) != 3)
            return false;
        pos += size_t(consumed) + 1;
        const int yh = facts.chroma_format == 1 ? h * 2 / 3 : h / 2;
        if (w < facts.width || yh < facts.height || pos + size_t(w) * h > data.size()) return false;
        const uint8_t* img = data.data() + pos;
        std::vector<uint8_t> frame;
        frame.reserve(facts.FrameBytes());
        for (int y = 0; y < facts.height; ++y)
            frame.insert(frame.end(), img + size_t(y) * w, img + size_t(y) * w + facts.width);
        for (int c = 0; c < 2; ++c) {
            for (int y = 0; y < facts.ChromaHeight(); ++y) {
                const uint8_t* row = img + size_t(yh + y) * w + size_t(c) * (w / 2);
                frame.insert(frame.end(), row, row + facts.ChromaWidth());
            }
        }
        out->frames.push_back(std::move(frame));
        pos += size_t(w) * h;
    }
    return true;
}

// ---- comparison ---------------------------------------------------------------

FrameDiff CompareFrame(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                       const StreamFacts& facts, const std::vector<int>& skip_mb_rows,
                       const std::vector<std::pair<int, int>>& skip_mbs) {
    FrameDiff d;
    const int widths[3] = {facts.width, facts.ChromaWidth(), facts.ChromaWidth()};
    const int heights[3] = {facts.height, facts.ChromaHeight(), facts.ChromaHeight()};
    size_t offset = 0;
    double sse_y = 0;
    size_t count_y = 0;
    for (int p = 0; p < 3; ++p) {
        const int mb_lines = p == 0 || facts.chroma_format != 1 ? 16 : 8;
        const int mb_samples = p == 0 || facts.chroma_format == 3 ? 16 : 8;
        for (int y = 0; y < heights[p]; ++y) {
            bool row_skipped = false;
            for (int r : skip_mb_rows) row_skipped |= y / mb_lines == r;
            for (int x = 0; x < widths[p]; ++x) {
                size_t i = offset + size_t(y) * widths[p] + x;
                bool skipped = row_skipped;
                for (const auto& mb : skip_mbs)
                    skipped |= mb.first == x / mb_samples && mb.second == y / mb_lines;
                if (skipped || i >= a.size() || i >= b.size()) continue;
                int diff = std::abs(int(a[i]) - int(b[i]));
                if (p == 0) {
                    sse_y += double(diff) * diff;
                    ++count_y;
                }
                if (!diff) continue;
                if (d.identical) {
                    d.identical = false;
                    d.first_plane = p;
                    d.first_x = x;
                    d.first_y = y;
                }
                d.max_diff = std::max(d.max_diff, diff);
            }
        }
        offset += size_t(widths[p]) * heights[p];
    }
    if (sse_y > 0) d.psnr_y = 10.0 * std::log10(255.0 * 255.0 * double(count_y) / sse_y);
    return d;
}

PeerOutliers FindPeerOutliers(const std::vector<uint8_t>& zr, const std::vector<uint8_t>& peer,
                              const std::vector<uint8_t>& third, const StreamFacts& facts,
                              int tolerance) {
    PeerOutliers o;
    const int mbw = (facts.width + 15) / 16, mbh = (facts.height + 15) / 16;
    const int widths[3] = {facts.width, facts.ChromaWidth(), facts.ChromaWidth()};
    const int heights[3] = {facts.height, facts.ChromaHeight(), facts.ChromaHeight()};
    for (int my = 0; my < mbh; ++my) {
        for (int mx = 0; mx < mbw; ++mx) {
            int zp = 0, zt = 0, pt = 0;  // largest differences in the macroblock
            size_t offset = 0;
            for (int p = 0; p < 3; ++p) {
                const int sx = p == 0 || facts.chroma_format == 3 ? 16 : 8;
                const int sy = p == 0 || facts.chroma_format != 1 ? 16 : 8;
                for (int y = my * sy; y < std::min(heights[p], my * sy + sy); ++y) {
                    for (int x = mx * sx; x < std::min(widths[p], mx * sx + sx); ++x) {
                        size_t i = offset + size_t(y) * widths[p] + x;
                        if (i >= zr.size() || i >= peer.size() || i >= third.size()) continue;
                        zp = std::max(zp, std::abs(zr[i] - peer[i]));
                        zt = std::max(zt, std::abs(zr[i] - third[i]));
                        pt = std::max(pt, std::abs(peer[i] - third[i]));
                    }
                }
                offset += size_t(widths[p]) * heights[p];
            }
            if (!zp) continue;
            ++o.differing;
            // Near agreement, or (as prediction drift allows) a peer three
            // times further off than zrdec.
            if ((zt <= tolerance && pt >= zt + 2) || (pt >= 8 && pt > 3 * zt)) {
                ++o.peer_alone;
                o.alone.push_back({mx, my});
            }
        }
    }
    return o;
}

}  // namespace zrtest
